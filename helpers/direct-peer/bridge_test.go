package main

import (
	"bytes"
	"context"
	"io"
	"sync"
	"testing"
	"time"
)

// slowChannel reports a buffered amount that drains only when the test says so.
type slowChannel struct {
	mu       sync.Mutex
	buffered uint64
	written  bytes.Buffer
	writes   chan int
}

func (c *slowChannel) Write(p []byte) (int, error) {
	c.mu.Lock()
	c.buffered += uint64(len(p))
	c.written.Write(p)
	c.mu.Unlock()
	c.writes <- len(p)
	return len(p), nil
}

func (c *slowChannel) BufferedAmount() uint64 {
	c.mu.Lock()
	defer c.mu.Unlock()
	return c.buffered
}

func (c *slowChannel) drain() {
	c.mu.Lock()
	c.buffered = 0
	c.mu.Unlock()
}

func TestCopyToChannelWaitsWhileTheChannelBuffersTooMuch(t *testing.T) {
	data := bytes.Repeat([]byte("0123456789abcdef"), 8192) // 128 KiB
	ch := &slowChannel{writes: make(chan int, 64)}
	done := make(chan error, 1)
	go func() { done <- copyToChannel(context.Background(), bytes.NewReader(data), ch) }()

	// 16 KiB writes go out until more than 32,768 bytes are buffered: three of them.
	for i := 0; i < 3; i++ {
		<-ch.writes
	}
	select {
	case <-ch.writes:
		t.Fatalf("a write went out with %d bytes buffered", ch.BufferedAmount())
	case <-time.After(50 * time.Millisecond):
	}
	ch.drain()
	for {
		select {
		case <-ch.writes:
			ch.drain()
			continue
		case err := <-done:
			if err != io.EOF {
				t.Fatalf("copy ended with %v, want the end of the host stream", err)
			}
		}
		break
	}
	if !bytes.Equal(ch.written.Bytes(), data) {
		t.Fatal("the channel did not get the host's bytes unchanged")
	}
}

func TestCopyToChannelEndsWithTheSessionWhileWaiting(t *testing.T) {
	ch := &slowChannel{buffered: sendBufferThreshold + 1, writes: make(chan int, 1)}
	ctx, cancel := context.WithCancel(context.Background())
	done := make(chan error, 1)
	go func() { done <- copyToChannel(ctx, bytes.NewReader([]byte("x")), ch) }()
	cancel()
	select {
	case err := <-done:
		if err != context.Canceled {
			t.Fatalf("ended with %v", err)
		}
	case <-time.After(5 * time.Second):
		t.Fatal("the copy kept waiting after the session ended")
	}
	if ch.written.Len() != 0 {
		t.Fatal("bytes were written past the threshold")
	}
}

func TestCopyToChannelSendsWhatItBuffersBeforeItEnds(t *testing.T) {
	ch := &slowChannel{writes: make(chan int, 4)}
	done := make(chan error, 1)
	go func() { done <- copyToChannel(context.Background(), bytes.NewReader([]byte("last words")), ch) }()
	<-ch.writes
	select {
	case err := <-done:
		t.Fatalf("the copy ended (%v) with %d bytes still buffered", err, ch.BufferedAmount())
	case <-time.After(50 * time.Millisecond):
	}
	ch.drain()
	select {
	case err := <-done:
		if err != io.EOF {
			t.Fatalf("ended with %v", err)
		}
	case <-time.After(5 * time.Second):
		t.Fatal("the copy did not end once the channel had sent everything")
	}
}
