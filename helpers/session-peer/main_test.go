package main

import (
	"bufio"
	"context"
	"crypto/rand"
	"encoding/base64"
	"encoding/binary"
	"encoding/json"
	"io"
	"net"
	"strings"
	"testing"
	"time"

	"golang.org/x/crypto/curve25519"

	"pellux/helpers/session-peer/peer"
)

const testRequestID = "123e4567-e89b-12d3-a456-426614174000"

func clientKey(t *testing.T) string {
	t.Helper()
	private := make([]byte, 32)
	rand.Read(private)
	public, err := curve25519.X25519(private, curve25519.Basepoint)
	if err != nil {
		t.Fatal(err)
	}
	return base64.StdEncoding.EncodeToString(public)
}

// program runs the whole program in this process with pipes for its standard input and
// output.
type program struct {
	stdin  *io.PipeWriter
	stdout *bufio.Reader
	code   chan int
}

func startProgram(t *testing.T, stun string, args ...string) *program {
	t.Helper()
	inR, inW := io.Pipe()
	outR, outW := io.Pipe()
	p := &program{stdin: inW, stdout: bufio.NewReader(outR), code: make(chan int, 1)}
	lookup := func(string) (string, bool) { return stun, true }
	ctx, cancel := context.WithCancel(context.Background())
	go func() {
		p.code <- run(ctx, args, lookup, inR, outW)
		outW.Close()
	}()
	t.Cleanup(func() {
		cancel()
		inW.Close()
	})
	return p
}

func (p *program) send(t *testing.T, line string) {
	t.Helper()
	go p.stdin.Write([]byte(line + "\n"))
}

func (p *program) exit(t *testing.T) int {
	t.Helper()
	select {
	case code := <-p.code:
		return code
	case <-time.After(20 * time.Second):
		t.Fatal("the program did not end")
		return -1
	}
}

func (p *program) response(t *testing.T) map[string]any {
	t.Helper()
	line, err := p.stdout.ReadBytes('\n')
	if err != nil {
		t.Fatalf("no response: %v", err)
	}
	var r map[string]any
	if err := json.Unmarshal(line, &r); err != nil {
		t.Fatal(err)
	}
	return r
}

func requestLine(id, key string) string {
	return `{"requestID":"` + id + `","peerPublicKey":"` + key + `"}`
}

func TestStartupFailuresExitWithOne(t *testing.T) {
	key := clientKey(t)
	tests := []struct {
		name  string
		input string
		args  []string
	}{
		{"no line", "", nil},
		{"35 characters", requestLine(testRequestID[1:], key) + "\n", nil},
		{"37 characters", requestLine(testRequestID+"0", key) + "\n", nil},
		{"key of 31 bytes", requestLine(testRequestID, base64.StdEncoding.EncodeToString(make([]byte, 31))) + "\n", nil},
		{"all-zero key", requestLine(testRequestID, base64.StdEncoding.EncodeToString(make([]byte, 32))) + "\n", nil},
		{"bad port", requestLine(testRequestID, key) + "\n", []string{"-port", "0"}},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			code := run(context.Background(), tt.args, func(string) (string, bool) { return "", true },
				strings.NewReader(tt.input), io.Discard)
			if code != 1 {
				t.Fatalf("exit code %d, want 1", code)
			}
		})
	}
}

func TestRunEndsCleanly(t *testing.T) {
	key := clientKey(t)
	tests := []struct {
		name  string
		lines []string
	}{
		{"end of input", nil},
		{"candidate for another request", []string{`{"requestID":"` + strings.Repeat("0", 36) + `","endpoint":"203.0.113.9:51820"}`}},
		{"private candidate", []string{`{"requestID":"` + testRequestID + `","endpoint":"10.0.0.5:51820"}`}},
		{"loopback candidate", []string{`{"requestID":"` + testRequestID + `","endpoint":"127.0.0.1:51820"}`}},
		{"link-local candidate", []string{`{"requestID":"` + testRequestID + `","endpoint":"[fe80::1]:51820"}`}},
		{"second candidate", []string{
			`{"requestID":"` + testRequestID + `","endpoint":"203.0.113.9:51820"}`,
			`{"requestID":"` + testRequestID + `","endpoint":"203.0.113.9:51821"}`}},
		{"not JSON", []string{`candidate`}},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			p := startProgram(t, "")
			p.send(t, requestLine(testRequestID, key))
			r := p.response(t)
			if r["requestID"] != testRequestID || r["address"] != "100.127.0.1" || r["port"].(float64) < 1 {
				t.Fatalf("response %v", r)
			}
			if _, has := r["endpoint"]; has {
				t.Fatalf("endpoint without discovery: %v", r)
			}
			for _, line := range tt.lines {
				if _, err := p.stdin.Write([]byte(line + "\n")); err != nil {
					t.Fatal(err)
				}
			}
			if len(tt.lines) == 0 {
				p.stdin.Close()
			}
			if code := p.exit(t); code != 0 {
				t.Fatalf("exit code %d, want 0", code)
			}
		})
	}
}

// The STUN server: the host's -stun over the environment over the default.
func TestSTUNServerChoice(t *testing.T) {
	tests := []struct {
		name     string
		args     []string
		env      string
		envSet   bool
		expected string
	}{
		{"default", nil, "", false, peer.DefaultSTUNServer},
		{"environment", nil, "stun.example.net", true, "stun.example.net"},
		{"environment switches discovery off", nil, "", true, ""},
		{"the host's setting wins", []string{"-stun", "192.0.2.1:3479"}, "stun.example.net", true, "192.0.2.1:3479"},
		{"the host's setting over the default", []string{"-stun", "stun.example.org"}, "", false, "stun.example.org"},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			o, err := options(tt.args, func(string) (string, bool) { return tt.env, tt.envSet })
			if err != nil {
				t.Fatal(err)
			}
			if o.STUNServer != tt.expected {
				t.Fatalf("STUN server %q, want %q", o.STUNServer, tt.expected)
			}
		})
	}
}

// A silent STUN server leaves the endpoint out after the limit; one that answers puts it in.
func TestDiscoveryInTheResponse(t *testing.T) {
	server, err := net.ListenUDP("udp4", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	defer server.Close()
	go func() {
		buf := make([]byte, 1500)
		for {
			n, from, err := server.ReadFromUDPAddrPort(buf)
			if err != nil {
				return
			}
			if n != 20 {
				continue
			}
			// Binding success with XOR-MAPPED-ADDRESS 198.51.100.20:61000.
			answer := make([]byte, 32)
			binary.BigEndian.PutUint16(answer[0:], 0x0101)
			binary.BigEndian.PutUint16(answer[2:], 12)
			copy(answer[4:20], buf[4:20])
			binary.BigEndian.PutUint32(answer[20:], 0x00200008)
			binary.BigEndian.PutUint32(answer[24:], 0x0001<<16|uint32(61000^0x2112))
			binary.BigEndian.PutUint32(answer[28:], 0xc6336414^0x2112A442)
			server.WriteToUDPAddrPort(answer, from)
		}
	}()
	p := startProgram(t, server.LocalAddr().String())
	p.send(t, requestLine(testRequestID, clientKey(t)))
	if r := p.response(t); r["endpoint"] != "198.51.100.20:61000" {
		t.Fatalf("response %v", r)
	}
}
