package signalling

import (
	"bytes"
	"regexp"
	"strings"
	"testing"
)

// The forms isUUID takes, written apart from it.
var uuidForms = regexp.MustCompile(`^(?:` +
	`[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|` +
	`\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\}|` +
	`(?i:urn:uuid:)[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}|` +
	`[0-9a-fA-F]{32})$`)

// FuzzSignal feeds arbitrary lines to the signal reader and its validity rules. A valid
// signal must meet each rule as stated (family, session form, kind, description and
// candidate bounds), and what the peer would write of it must read back to the same,
// still valid, signal.
func FuzzSignal(f *testing.F) {
	candidate := "candidate:1 1 udp 2130706431 127.0.0.1 9 typ host"
	for _, seed := range []string{
		`{"session":"` + testSession + `","kind":"offer","sdp":"v=0\r\na=fingerprint:sha-256 AB:CD\r\n"}`,
		`{"family":"ipv6","session":"{` + testSession + `}","kind":"answer","sdp":"v=0 a=fingerprint:sha-256 00"}`,
		`{"session":"urn:uuid:` + testSession + `","kind":"candidate","sdp":"` + candidate + `","mid":"0","line":0}`,
		`{"SESSION":"` + strings.ReplaceAll(testSession, "-", "") + `","Kind":"candidate","sdp":"` + candidate + `","line":15}`,
		`{"session":"` + testSession + `","kind":"candidate","sdp":"` + candidate + `","line":16,"mid":null}`,
		`  {"session":null,"kind":"bye","extra":[1,{"x":2}]}  `,
		`["not","an","object"]`,
	} {
		f.Add([]byte(seed))
	}
	f.Fuzz(func(t *testing.T, line []byte) {
		s, ok := Parse(line)
		if !ok {
			return
		}
		_ = SameSession(s.Session, strings.ToUpper(s.Session))
		if !s.Valid() {
			return
		}
		if s.Family != "" && s.Family != "ipv4" && s.Family != "ipv6" {
			t.Fatalf("family %q accepted", s.Family)
		}
		if !uuidForms.MatchString(s.Session) {
			t.Fatalf("session %q accepted", s.Session)
		}
		switch s.Kind {
		case "offer", "answer":
			if len(s.SDP) < minDescription || len(s.SDP) > maxDescription || !strings.HasPrefix(s.SDP, "v=0") ||
				!strings.Contains(s.SDP, fingerprintToken) {
				t.Fatalf("description %q accepted", s.SDP)
			}
		case "candidate":
			if len(s.SDP) < minCandidate || len(s.SDP) > maxCandidate || !strings.HasPrefix(s.SDP, "candidate:") ||
				s.Line == nil || *s.Line >= maxMediaLines || (s.Mid != nil && len(*s.Mid) > maxMid) {
				t.Fatalf("candidate %+v accepted", s)
			}
		default:
			t.Fatalf("kind %q accepted", s.Kind)
		}
		out, err := s.Encode()
		if err != nil {
			t.Fatalf("writing %+v: %v", s, err)
		}
		if !bytes.HasSuffix(out, []byte("\n")) || bytes.Count(out, []byte("\n")) != 1 {
			t.Fatalf("%+v written as %q, not one line", s, out)
		}
		again, ok := Parse(bytes.TrimSuffix(out, []byte("\n")))
		if !ok || !equalSignals(again, s) || !again.Valid() {
			t.Fatalf("%q read back as %+v (ok %v) from %+v", out, again, ok, s)
		}
	})
}

// FuzzLineReader cuts arbitrary bytes into lines with a bound from the first byte: the
// lines given back, each with its "\n", are the start of the input, none is over the
// bound, and reading stops early only at a line over it.
func FuzzLineReader(f *testing.F) {
	f.Add([]byte("\x0aa\nbc\nd"))
	f.Add([]byte("\x04abc\nabcd\n"))
	f.Add([]byte("\xff" + strings.Repeat("y", 300) + "\n"))
	f.Fuzz(func(t *testing.T, data []byte) {
		if len(data) == 0 {
			return
		}
		max := int(data[0]) + 1
		input := data[1:]
		r := NewLineReader(bytes.NewReader(input), max)
		var rebuilt []byte
		var err error
		for {
			var line []byte
			if line, err = r.Next(); err != nil {
				break
			}
			if len(line)+1 > max && !(len(line) == max && len(rebuilt)+len(line) == len(input)) {
				t.Fatalf("line of %d bytes under a bound of %d", len(line), max)
			}
			rebuilt = append(append(rebuilt, line...), '\n')
		}
		if !bytes.HasPrefix(append(append([]byte{}, input...), '\n'), rebuilt) {
			t.Fatalf("lines %q are not the start of %q", rebuilt, input)
		}
		if err == ErrLineTooLong {
			rest := input[min(len(rebuilt), len(input)):]
			n := bytes.IndexByte(rest, '\n')
			if n < 0 {
				n = len(rest)
			} else {
				n++ // the "\n" counts
			}
			if n <= max {
				t.Fatalf("refused a line of %d bytes under a bound of %d", n, max)
			}
		}
	})
}

func min(a, b int) int {
	if a < b {
		return a
	}
	return b
}
