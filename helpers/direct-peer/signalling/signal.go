// Package signalling holds the direct peer's signalling lines: what a line must be to be
// used, how it is read and written, and the bounded line reader that cuts the input.
package signalling

import (
	"encoding/json"
	"strings"
)

// Signal is one signalling line, the same record in both directions: the host's offer
// and the client's candidates come in, the answer and the local candidates go out.
type Signal struct {
	Family  string  `json:"family,omitempty"`
	Session string  `json:"session"`
	Kind    string  `json:"kind"`
	SDP     string  `json:"sdp"`
	Mid     *string `json:"mid,omitempty"`
	Line    *uint16 `json:"line,omitempty"`
}

const (
	minDescription   = 3
	maxDescription   = 65536
	minCandidate     = 10
	maxCandidate     = 2048
	maxMediaLines    = 16
	maxMid           = 64
	fingerprintToken = "a=fingerprint:sha-256 "
)

// Parse reads one line with the standard decoder's rules: member names match
// without regard to case, unknown members are ignored and null leaves a member absent.
// Anything but one JSON object fails.
func Parse(line []byte) (Signal, bool) {
	var s Signal
	trimmed := strings.TrimSpace(string(line))
	if !strings.HasPrefix(trimmed, "{") {
		return s, false
	}
	if err := json.Unmarshal([]byte(trimmed), &s); err != nil {
		return Signal{}, false
	}
	return s, true
}

// Valid tells whether a signal may be used at all, whatever its direction.
func (s Signal) Valid() bool {
	switch s.Family {
	case "", "ipv4", "ipv6":
	default:
		return false
	}
	if !IsUUID(s.Session) {
		return false
	}
	switch s.Kind {
	case "offer", "answer":
		n := len(s.SDP)
		return n >= minDescription && n <= maxDescription && strings.HasPrefix(s.SDP, "v=0") &&
			strings.Contains(s.SDP, fingerprintToken)
	case "candidate":
		n := len(s.SDP)
		return n >= minCandidate && n <= maxCandidate && strings.HasPrefix(s.SDP, "candidate:") &&
			s.Line != nil && *s.Line < maxMediaLines && (s.Mid == nil || len(*s.Mid) <= maxMid)
	}
	return false
}

// SameSession compares session identifiers as the host does, without regard to letter case.
func SameSession(a, b string) bool { return strings.EqualFold(a, b) }

// IsUUID accepts the hyphenated 36-character form, the same in braces, with the
// "urn:uuid:" prefix, and 32 bare hexadecimal digits.
func IsUUID(s string) bool {
	switch len(s) {
	case 36:
		return hyphenatedUUID(s)
	case 38:
		return s[0] == '{' && s[37] == '}' && hyphenatedUUID(s[1:37])
	case 45:
		return strings.EqualFold(s[:9], "urn:uuid:") && hyphenatedUUID(s[9:])
	case 32:
		return allHex(s)
	}
	return false
}

func hyphenatedUUID(s string) bool {
	if len(s) != 36 {
		return false
	}
	for i := 0; i < len(s); i++ {
		switch i {
		case 8, 13, 18, 23:
			if s[i] != '-' {
				return false
			}
		default:
			if !isHex(s[i]) {
				return false
			}
		}
	}
	return true
}

func allHex(s string) bool {
	for i := 0; i < len(s); i++ {
		if !isHex(s[i]) {
			return false
		}
	}
	return true
}

func isHex(c byte) bool {
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')
}

// Encode gives the signal as the peer writes it: one JSON object and its "\n".
func (s Signal) Encode() ([]byte, error) {
	data, err := json.Marshal(s)
	if err != nil {
		return nil, err
	}
	return append(data, '\n'), nil
}
