package records

import (
	"encoding/base64"
	"strings"
	"testing"
)

const testRequestID = "123e4567-e89b-12d3-a456-426614174000"

func requestLine(id, key string) string {
	return `{"requestID":"` + id + `","peerPublicKey":"` + key + `"}`
}

func TestLineReader(t *testing.T) {
	exact := strings.Repeat("a", MaxLine-1) + "\n"
	over := strings.Repeat("a", MaxLine) + "\n"
	tests := []struct {
		name  string
		input string
		lines []string
	}{
		{"two lines", "one\ntwo\n", []string{"one", "two"}},
		{"a last line without newline is not a line", "one\ntwo", []string{"one"}},
		{"4096 bytes with the newline fit", exact + "next\n", []string{exact[:MaxLine-1], "next"}},
		{"4097 bytes end the input", over + "next\n", nil},
		{"empty input", "", nil},
	}
	for _, tt := range tests {
		r := NewLineReader(strings.NewReader(tt.input))
		var got []string
		for {
			line, err := r.Next()
			if err != nil {
				break
			}
			got = append(got, string(line))
		}
		if strings.Join(got, "|") != strings.Join(tt.lines, "|") || len(got) != len(tt.lines) {
			t.Errorf("%s: got %d lines %.40q", tt.name, len(got), got)
		}
	}
}

func TestParseRequest(t *testing.T) {
	key := base64.StdEncoding.EncodeToString(make([]byte, 32))
	tests := []struct {
		name string
		line string
		ok   bool
	}{
		{"request", `{"requestID":"` + testRequestID + `","peerPublicKey":"` + key + `"}`, true},
		{"names in other case, unknown members", `{"REQUESTID":"` + testRequestID + `","peerpublickey":"` + key + `","x":1}`, true},
		{"35 characters", `{"requestID":"` + testRequestID[1:] + `","peerPublicKey":"` + key + `"}`, false},
		{"37 characters", `{"requestID":"` + testRequestID + `0","peerPublicKey":"` + key + `"}`, false},
		{"36 characters of any form", `{"requestID":"` + strings.Repeat("z", 36) + `","peerPublicKey":"` + key + `"}`, true},
		{"key not Base64", `{"requestID":"` + testRequestID + `","peerPublicKey":"not base64!"}`, false},
		{"not JSON", `requestID`, false},
		{"not an object", `[1,2]`, false},
	}
	for _, tt := range tests {
		_, err := ParseRequest([]byte(tt.line))
		if (err == nil) != tt.ok {
			t.Errorf("%s: ParseRequest error %v", tt.name, err)
		}
	}
}

func TestParseCandidate(t *testing.T) {
	tests := []struct {
		line string
		want string // "" for a refusal
	}{
		{`{"requestID":"` + testRequestID + `","endpoint":"203.0.113.9:51820"}`, "203.0.113.9:51820"},
		{`{"requestID":"` + testRequestID + `","endpoint":"[2001:db8::9]:51820"}`, "[2001:db8::9]:51820"},
		{`{"requestID":"` + strings.ToUpper(testRequestID) + `","endpoint":"203.0.113.9:51820"}`, ""},
		{`{"requestID":"` + testRequestID + `","endpoint":"203.0.113.9"}`, ""},
		{`{"requestID":"` + testRequestID + `","endpoint":"2001:db8::9:51820"}`, ""},
		{`{"requestID":"` + testRequestID + `","endpoint":"host.example:51820"}`, ""},
		{`{"requestID":"` + testRequestID + `"`, ""},
	}
	for _, tt := range tests {
		got, err := ParseCandidate([]byte(tt.line), testRequestID)
		if tt.want == "" {
			if err == nil {
				t.Errorf("%s: accepted as %v", tt.line, got)
			}
		} else if err != nil || got.String() != tt.want {
			t.Errorf("%s: %v, %v", tt.line, got, err)
		}
	}
}

func TestResponseMemberOrder(t *testing.T) {
	r := Response{RequestID: testRequestID, PublicKey: "K", Port: 51820, Endpoint: "203.0.113.9:4000", Address: TunnelAddress}
	line, _ := r.Line()
	want := `{"requestID":"` + testRequestID + `","publicKey":"K","port":51820,"endpoint":"203.0.113.9:4000","address":"100.127.0.1"}` + "\n"
	if string(line) != want {
		t.Fatalf("got %s", line)
	}
	r.Endpoint = ""
	line, _ = r.Line()
	if strings.Contains(string(line), "endpoint") {
		t.Fatalf("empty endpoint written: %s", line)
	}
}

func FuzzRecords(f *testing.F) {
	f.Add([]byte(requestLine(testRequestID, base64.StdEncoding.EncodeToString(make([]byte, 32)))))
	f.Add([]byte(`{"requestID":"` + testRequestID + `","endpoint":"[2001:db8::9]:51820"}`))
	f.Fuzz(func(t *testing.T, line []byte) {
		if r, err := ParseRequest(line); err == nil && len(r.RequestID) != RequestIDLength {
			t.Fatalf("request ID %q accepted", r.RequestID)
		}
		if ep, err := ParseCandidate(line, testRequestID); err == nil && !ep.IsValid() {
			t.Fatalf("invalid endpoint %v accepted", ep)
		}
	})
}
