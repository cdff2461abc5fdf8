package main

import (
	"context"
	"errors"
	"io"
	"time"
)

const (
	tcpReadSize = 16384
	// channelReadSize holds the largest message a client may send: a detached read with a
	// smaller buffer would cut the message and lose its rest.
	channelReadSize      = 262144
	sendBufferThreshold  = 32768
	bufferPollInterval   = 2 * time.Millisecond
	tcpConnectTimeLimit  = 3 * time.Second
	defaultOpenTimeLimit = 20 * time.Second
)

// channelWriter is the detached channel's sending side with the amount it still buffers.
type channelWriter interface {
	io.Writer
	BufferedAmount() uint64
}

// copyToChannel copies the TCP side's bytes into the channel, waiting while the channel
// buffers more than sendBufferThreshold bytes so that a fast sender cannot fill memory
// faster than the path drains. At the end of src it first waits until the channel has
// sent everything it buffers: ending the session at once would throw away the last bytes
// (a host's final reply before it closes, say). It returns then, on any error, or when
// ctx ends while it waits.
func copyToChannel(ctx context.Context, src io.Reader, dst channelWriter) error {
	buf := make([]byte, tcpReadSize)
	for {
		n, err := src.Read(buf)
		if n > 0 {
			if werr := waitBuffered(ctx, dst, sendBufferThreshold); werr != nil {
				return werr
			}
			if _, werr := dst.Write(buf[:n]); werr != nil {
				return werr
			}
		}
		if errors.Is(err, io.EOF) {
			if werr := waitBuffered(ctx, dst, 0); werr != nil {
				return werr
			}
			return err
		}
		if err != nil {
			return err
		}
	}
}

// waitBuffered waits, a poll interval at a time, until the channel buffers at most limit
// bytes, or ctx ends.
func waitBuffered(ctx context.Context, dst channelWriter, limit uint64) error {
	for dst.BufferedAmount() > limit {
		select {
		case <-ctx.Done():
			return ctx.Err()
		case <-time.After(bufferPollInterval):
		}
	}
	return nil
}

// copyToHost copies channel messages to the host connection as plain bytes. A client
// that sends faster than the host reads is slowed by the blocking write, which stops the
// reads and so the channel's flow control.
func copyToHost(src io.Reader, dst io.Writer) error {
	buf := make([]byte, channelReadSize)
	for {
		n, err := src.Read(buf)
		if n > 0 {
			if _, werr := dst.Write(buf[:n]); werr != nil {
				return werr
			}
		}
		if err != nil {
			return err
		}
	}
}
