// Package records holds the session peer's input and output lines: the bounded line reader,
// the request and candidate lines it takes and the response it writes.
package records

import (
	"bufio"
	"encoding/json"
	"errors"
	"io"
	"net/netip"
)

// MaxLine is the longest input line, its "\n" included; a longer one counts as the end of
// input, so the host cannot make the program buffer without bound.
const MaxLine = 4096

// RequestIDLength is the length of the request ID the host and the client agree on (a UUID
// text); its form is the host's to check.
const RequestIDLength = 36

// TunnelAddress is this side's address inside the tunnel, reported in every response.
const TunnelAddress = "100.127.0.1"

var (
	ErrInvalidRequest = errors.New("invalid request")
	ErrOtherRequest   = errors.New("candidate for another request")
)

// Request is the first input line. Member names match case-insensitively and unknown members
// are ignored, as the standard JSON decoder does; the key decodes from standard Base64.
type Request struct {
	RequestID     string `json:"requestID"`
	PeerPublicKey []byte `json:"peerPublicKey"`
}

// candidate is every later input line: the client's public endpoint.
type candidate struct {
	RequestID string `json:"requestID"`
	Endpoint  string `json:"endpoint"`
}

// Response is the one output line; its members go out in this order, and endpoint is left out
// when discovery found none.
type Response struct {
	RequestID string `json:"requestID"`
	PublicKey string `json:"publicKey"`
	Port      uint16 `json:"port"`
	Endpoint  string `json:"endpoint,omitempty"`
	Address   string `json:"address"`
}

// LineReader gives the input line by line.
type LineReader struct {
	r *bufio.Reader
}

func NewLineReader(r io.Reader) *LineReader {
	return &LineReader{r: bufio.NewReaderSize(r, MaxLine)}
}

// Next gives the next line without its "\n". The end of input, a read error, a last line
// without "\n" and a line longer than MaxLine all end the input (io.EOF).
func (l *LineReader) Next() ([]byte, error) {
	line, err := l.r.ReadSlice('\n')
	if err != nil {
		return nil, io.EOF
	}
	return line[:len(line)-1], nil
}

func ParseRequest(line []byte) (Request, error) {
	var r Request
	if err := json.Unmarshal(line, &r); err != nil {
		return Request{}, err
	}
	if len(r.RequestID) != RequestIDLength {
		return Request{}, ErrInvalidRequest
	}
	return r, nil
}

// ParseCandidate gives the endpoint of a candidate line for the request `requestID`. The
// endpoint's address rules are the tunnel peer's.
func ParseCandidate(line []byte, requestID string) (netip.AddrPort, error) {
	var c candidate
	if err := json.Unmarshal(line, &c); err != nil {
		return netip.AddrPort{}, err
	}
	if c.RequestID != requestID {
		return netip.AddrPort{}, ErrOtherRequest
	}
	return netip.ParseAddrPort(c.Endpoint)
}

func (r Response) Line() ([]byte, error) {
	b, err := json.Marshal(r)
	if err != nil {
		return nil, err
	}
	return append(b, '\n'), nil
}
