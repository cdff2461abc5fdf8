package main

import (
	"bufio"
	"encoding/json"
	"errors"
	"io"
	"net/netip"
)

// maxLine is the longest input line, its "\n" included; a longer one counts as the end of
// input, so the host cannot make the program buffer without bound.
const maxLine = 4096

// requestIDLength is the length of the request ID the host and the client agree on (a UUID
// text); its form is the host's to check.
const requestIDLength = 36

// tunnelAddress is this side's address inside the tunnel, reported in every response.
const tunnelAddress = "100.127.0.1"

var (
	errMissingSession = errors.New("missing session")
	errInvalidRequest = errors.New("invalid request")
	errOtherRequest   = errors.New("candidate for another request")
)

// request is the first input line. Member names match case-insensitively and unknown members
// are ignored, as the standard JSON decoder does; the key decodes from standard Base64.
type request struct {
	RequestID     string `json:"requestID"`
	PeerPublicKey []byte `json:"peerPublicKey"`
}

// candidate is every later input line: the client's public endpoint.
type candidate struct {
	RequestID string `json:"requestID"`
	Endpoint  string `json:"endpoint"`
}

// response is the one output line; its members go out in this order, and endpoint is left out
// when discovery found none.
type response struct {
	RequestID string `json:"requestID"`
	PublicKey string `json:"publicKey"`
	Port      uint16 `json:"port"`
	Endpoint  string `json:"endpoint,omitempty"`
	Address   string `json:"address"`
}

// lineReader gives the input line by line.
type lineReader struct {
	r *bufio.Reader
}

func newLineReader(r io.Reader) *lineReader {
	return &lineReader{r: bufio.NewReaderSize(r, maxLine)}
}

// next gives the next line without its "\n". The end of input, a read error, a last line
// without "\n" and a line longer than maxLine all end the input (io.EOF).
func (l *lineReader) next() ([]byte, error) {
	line, err := l.r.ReadSlice('\n')
	if err != nil {
		return nil, io.EOF
	}
	return line[:len(line)-1], nil
}

func parseRequest(line []byte) (request, error) {
	var r request
	if err := json.Unmarshal(line, &r); err != nil {
		return request{}, err
	}
	if len(r.RequestID) != requestIDLength {
		return request{}, errInvalidRequest
	}
	return r, nil
}

// parseCandidate gives the endpoint of a candidate line for the request `requestID`. The
// endpoint's address rules are the tunnel peer's.
func parseCandidate(line []byte, requestID string) (netip.AddrPort, error) {
	var c candidate
	if err := json.Unmarshal(line, &c); err != nil {
		return netip.AddrPort{}, err
	}
	if c.RequestID != requestID {
		return netip.AddrPort{}, errOtherRequest
	}
	return netip.ParseAddrPort(c.Endpoint)
}

func (r response) line() ([]byte, error) {
	b, err := json.Marshal(r)
	if err != nil {
		return nil, err
	}
	return append(b, '\n'), nil
}
