package main

import (
	"bufio"
	"encoding/json"
	"errors"
	"io"
	"sync"
)

// maxInputLine bounds one input line, its "\n" included: an offer of 65,536 bytes with
// its JSON escaping and members fits.
const maxInputLine = 73728

var errLineTooLong = errors.New("input line too long")

// lineReader reads "\n"-terminated lines of at most max bytes (the "\n" counted). A last
// line without "\n" is still a line; io.EOF follows it.
type lineReader struct {
	r   *bufio.Reader
	max int
}

func newLineReader(r io.Reader, max int) *lineReader {
	return &lineReader{r: bufio.NewReaderSize(r, 16384), max: max}
}

func (l *lineReader) next() ([]byte, error) {
	var line []byte
	for {
		chunk, err := l.r.ReadSlice('\n')
		if len(line)+len(chunk) > l.max {
			return nil, errLineTooLong
		}
		line = append(line, chunk...)
		switch {
		case err == nil:
			return line[:len(line)-1], nil
		case errors.Is(err, bufio.ErrBufferFull):
			continue
		case errors.Is(err, io.EOF) && len(line) > 0:
			return line, nil
		default:
			return nil, err
		}
	}
}

// output writes whole lines; one lock keeps lines from interleaving.
type output struct {
	mu sync.Mutex
	w  io.Writer
}

func (o *output) writeSignal(s signal) error { return o.writeJSON(s) }

func (o *output) writeJSON(v any) error {
	data, err := json.Marshal(v)
	if err != nil {
		return err
	}
	data = append(data, '\n')
	o.mu.Lock()
	defer o.mu.Unlock()
	_, err = o.w.Write(data)
	return err
}
