package main

import (
	"encoding/json"
	"io"
	"sync"

	"pellux/helpers/direct-peer/signalling"
)

// signal is one signalling line (signalling.Signal), in both directions.
type signal = signalling.Signal

// output writes whole lines; one lock keeps lines from interleaving.
type output struct {
	mu sync.Mutex
	w  io.Writer
}

func (o *output) writeSignal(s signal) error {
	data, err := s.Encode()
	if err != nil {
		return err
	}
	return o.write(data)
}

func (o *output) writeJSON(v any) error {
	data, err := json.Marshal(v)
	if err != nil {
		return err
	}
	return o.write(append(data, '\n'))
}

func (o *output) write(line []byte) error {
	o.mu.Lock()
	defer o.mu.Unlock()
	_, err := o.w.Write(line)
	return err
}
