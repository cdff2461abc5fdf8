package signalling

import (
	"strings"
	"testing"
)

const testSession = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"

func u16(v uint16) *uint16 { return &v }
func str(v string) *string { return &v }

const testSDP = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=fingerprint:sha-256 AB:CD\r\n"

func TestSignalValidity(t *testing.T) {
	candidate := "candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"
	cases := []struct {
		name string
		s    Signal
		want bool
	}{
		{"offer", Signal{Session: testSession, Kind: "offer", SDP: testSDP}, true},
		{"answer", Signal{Session: testSession, Kind: "answer", SDP: testSDP}, true},
		{"family ipv4", Signal{Family: "ipv4", Session: testSession, Kind: "offer", SDP: testSDP}, true},
		{"family ipv6", Signal{Family: "ipv6", Session: testSession, Kind: "offer", SDP: testSDP}, true},
		{"family upper case", Signal{Family: "IPv4", Session: testSession, Kind: "offer", SDP: testSDP}, false},
		{"family other", Signal{Family: "ipx", Session: testSession, Kind: "offer", SDP: testSDP}, false},
		{"offer without sha-256 fingerprint", Signal{Session: testSession, Kind: "offer", SDP: "v=0\r\na=fingerprint:sha-1 AB\r\n"}, false},
		{"offer not starting with v=0", Signal{Session: testSession, Kind: "offer", SDP: "o=x\r\n" + testSDP}, false},
		{"offer too short", Signal{Session: testSession, Kind: "offer", SDP: "v="}, false},
		{"offer at 65,536 bytes", Signal{Session: testSession, Kind: "offer", SDP: testSDP + strings.Repeat("x", 65536-len(testSDP))}, true},
		{"offer at 65,537 bytes", Signal{Session: testSession, Kind: "offer", SDP: testSDP + strings.Repeat("x", 65537-len(testSDP))}, false},
		{"candidate", Signal{Session: testSession, Kind: "candidate", SDP: candidate, Line: u16(0)}, true},
		{"candidate with mid", Signal{Session: testSession, Kind: "candidate", SDP: candidate, Mid: str("0"), Line: u16(15)}, true},
		{"candidate line 16", Signal{Session: testSession, Kind: "candidate", SDP: candidate, Line: u16(16)}, false},
		{"candidate without line", Signal{Session: testSession, Kind: "candidate", SDP: candidate}, false},
		{"candidate mid of 64 bytes", Signal{Session: testSession, Kind: "candidate", SDP: candidate, Mid: str(strings.Repeat("m", 64)), Line: u16(0)}, true},
		{"candidate mid of 65 bytes", Signal{Session: testSession, Kind: "candidate", SDP: candidate, Mid: str(strings.Repeat("m", 65)), Line: u16(0)}, false},
		{"candidate too short", Signal{Session: testSession, Kind: "candidate", SDP: "candidate", Line: u16(0)}, false},
		{"candidate of 2,048 bytes", Signal{Session: testSession, Kind: "candidate", SDP: candidate + strings.Repeat("x", 2048-len(candidate)), Line: u16(0)}, true},
		{"candidate of 2,049 bytes", Signal{Session: testSession, Kind: "candidate", SDP: candidate + strings.Repeat("x", 2049-len(candidate)), Line: u16(0)}, false},
		{"candidate without prefix", Signal{Session: testSession, Kind: "candidate", SDP: "a=" + candidate, Line: u16(0)}, false},
		{"other kind", Signal{Session: testSession, Kind: "bye", SDP: testSDP}, false},
		{"kind in upper case", Signal{Session: testSession, Kind: "OFFER", SDP: testSDP}, false},
		{"braced session", Signal{Session: "{" + testSession + "}", Kind: "offer", SDP: testSDP}, true},
		{"urn session", Signal{Session: "URN:uuid:" + testSession, Kind: "offer", SDP: testSDP}, true},
		{"bare hex session", Signal{Session: strings.ReplaceAll(testSession, "-", ""), Kind: "offer", SDP: testSDP}, true},
		{"upper-case session", Signal{Session: strings.ToUpper(testSession), Kind: "offer", SDP: testSDP}, true},
		{"session with a misplaced hyphen", Signal{Session: "6f1c2a3-b4d5e-4f60-8a7b-9c0d1e2f3a4b", Kind: "offer", SDP: testSDP}, false},
		{"session with a non-hex digit", Signal{Session: "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4g", Kind: "offer", SDP: testSDP}, false},
		{"half-braced session", Signal{Session: "{" + testSession + ")", Kind: "offer", SDP: testSDP}, false},
		{"empty session", Signal{Kind: "offer", SDP: testSDP}, false},
	}
	for _, c := range cases {
		if got := c.s.Valid(); got != c.want {
			t.Errorf("%s: valid() = %v, want %v", c.name, got, c.want)
		}
	}
}

func TestParseSignalFollowsTheDecoderRules(t *testing.T) {
	cases := []struct {
		name string
		line string
		ok   bool
		want Signal
	}{
		{"names in any case, unknown members ignored",
			`{"SESSION":"s","Kind":"candidate","sDp":"x","extra":[1,{"a":2}],"LINE":3}`,
			true, Signal{Session: "s", Kind: "candidate", SDP: "x", Line: u16(3)}},
		{"null leaves members absent",
			`{"session":"s","kind":"k","sdp":"x","mid":null,"line":null,"family":null}`,
			true, Signal{Session: "s", Kind: "k", SDP: "x"}},
		{"trailing spaces", `{"session":"s"}  ` + "\r", true, Signal{Session: "s"}},
		{"not an object", `["s","k"]`, false, Signal{}},
		{"a bare null", `null`, false, Signal{}},
		{"line out of range", `{"session":"s","line":65536}`, false, Signal{}},
		{"negative line", `{"session":"s","line":-1}`, false, Signal{}},
		{"wrong type", `{"session":5}`, false, Signal{}},
		{"two objects", `{"session":"s"}{"session":"t"}`, false, Signal{}},
		{"cut short", `{"session":"s"`, false, Signal{}},
		{"deep nesting", `{"x":` + strings.Repeat("[", 20000) + strings.Repeat("]", 20000) + `}`, false, Signal{}},
	}
	for _, c := range cases {
		got, ok := Parse([]byte(c.line))
		if ok != c.ok {
			t.Errorf("%s: ok = %v, want %v", c.name, ok, c.ok)
			continue
		}
		if ok && !equalSignals(got, c.want) {
			t.Errorf("%s: got %+v, want %+v", c.name, got, c.want)
		}
	}
}

func TestEncodeLeavesAbsentMembersOut(t *testing.T) {
	var b strings.Builder
	for _, s := range []Signal{
		{Session: testSession, Kind: "answer", SDP: "v=0"},
		{Session: testSession, Kind: "candidate", SDP: "candidate:x", Mid: str("0"), Line: u16(0)},
	} {
		line, err := s.Encode()
		if err != nil {
			t.Fatal(err)
		}
		b.Write(line)
	}
	want := `{"session":"` + testSession + `","kind":"answer","sdp":"v=0"}` + "\n" +
		`{"session":"` + testSession + `","kind":"candidate","sdp":"candidate:x","mid":"0","line":0}` + "\n"
	if b.String() != want {
		t.Errorf("got %q\nwant %q", b.String(), want)
	}
}

func equalSignals(a, b Signal) bool {
	eqS := func(x, y *string) bool { return (x == nil) == (y == nil) && (x == nil || *x == *y) }
	eqU := func(x, y *uint16) bool { return (x == nil) == (y == nil) && (x == nil || *x == *y) }
	return a.Family == b.Family && a.Session == b.Session && a.Kind == b.Kind && a.SDP == b.SDP &&
		eqS(a.Mid, b.Mid) && eqU(a.Line, b.Line)
}

func TestLineReaderBounds(t *testing.T) {
	cases := []struct {
		name  string
		input string
		max   int
		want  []string
		end   error
	}{
		{"lines and a last one without newline", "a\nbc\nd", 10, []string{"a", "bc", "d"}, nil},
		{"line that fits with its newline", strings.Repeat("x", 9) + "\n", 10, []string{strings.Repeat("x", 9)}, nil},
		{"line one byte too long", strings.Repeat("x", 10) + "\n", 10, nil, ErrLineTooLong},
		{"long line beyond the read buffer", strings.Repeat("y", 40000) + "\n", MaxInputLine, []string{strings.Repeat("y", 40000)}, nil},
		{"a megabyte without newline", strings.Repeat("z", 1<<20), MaxInputLine, nil, ErrLineTooLong},
	}
	for _, c := range cases {
		r := NewLineReader(strings.NewReader(c.input), c.max)
		var got []string
		var err error
		for {
			var line []byte
			line, err = r.Next()
			if err != nil {
				break
			}
			got = append(got, string(line))
		}
		if strings.Join(got, "|") != strings.Join(c.want, "|") {
			t.Errorf("%s: lines %q, want %q", c.name, got, c.want)
		}
		if c.end != nil && err != c.end {
			t.Errorf("%s: ended with %v, want %v", c.name, err, c.end)
		}
	}
}
