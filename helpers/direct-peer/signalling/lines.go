package signalling

import (
	"bufio"
	"errors"
	"io"
)

// MaxInputLine bounds one input line, its "\n" included: an offer of 65,536 bytes with
// its JSON escaping and members fits.
const MaxInputLine = 73728

// ErrLineTooLong ends the input at a line over the reader's bound.
var ErrLineTooLong = errors.New("input line too long")

// LineReader reads "\n"-terminated lines of at most max bytes (the "\n" counted). A last
// line without "\n" is still a line; io.EOF follows it.
type LineReader struct {
	r   *bufio.Reader
	max int
}

func NewLineReader(r io.Reader, max int) *LineReader {
	return &LineReader{r: bufio.NewReaderSize(r, 16384), max: max}
}

// Next gives the next line without its "\n".
func (l *LineReader) Next() ([]byte, error) {
	var line []byte
	for {
		chunk, err := l.r.ReadSlice('\n')
		if len(line)+len(chunk) > l.max {
			return nil, ErrLineTooLong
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
