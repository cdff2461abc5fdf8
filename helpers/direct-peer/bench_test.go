package main

import (
	"io"
	"net"
	"testing"
)

// The bridge's throughput against a loopback TCP copy of the same bytes: a client
// connection through the offering side, one data channel and the answering side to a host
// listener that discards, against the client connection through a plain copying relay.
//
//	go test -run XXX -bench . -benchtime 64x pellux/helpers/direct-peer
const benchChunk = 1 << 20 // bytes per iteration, written in 16 KiB pieces

func discardingHost(b *testing.B) (int, chan int64) {
	l, conns := hostListener(b)
	got := make(chan int64, 1)
	go func() {
		c := <-conns
		n, _ := io.Copy(io.Discard, c)
		got <- n
	}()
	return portOf(l), got
}

// copyingRelay is the loopback TCP copy: one accepted connection relayed to the host.
func copyingRelay(b *testing.B, hostPort int) string {
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		b.Fatal(err)
	}
	b.Cleanup(func() { l.Close() })
	go func() {
		in, err := l.Accept()
		if err != nil {
			return
		}
		out, err := net.Dial("tcp", net.JoinHostPort("127.0.0.1", itoa(hostPort)))
		if err != nil {
			in.Close()
			return
		}
		// Both directions, each through a plain read/write loop of the bridge's read size.
		copyOne := func(dst, src net.Conn) {
			io.CopyBuffer(struct{ io.Writer }{dst}, struct{ io.Reader }{src}, make([]byte, tcpReadSize))
			dst.Close()
			src.Close()
		}
		go copyOne(in, out)
		copyOne(out, in)
	}()
	return l.Addr().String()
}

func itoa(n int) string { return (&net.TCPAddr{Port: n}).String()[1:] }

func pushThrough(b *testing.B, addr string, got chan int64) {
	c, err := net.Dial("tcp", addr)
	if err != nil {
		b.Fatal(err)
	}
	piece := make([]byte, tcpReadSize)
	b.SetBytes(benchChunk)
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		for sent := 0; sent < benchChunk; sent += len(piece) {
			if _, err := c.Write(piece); err != nil {
				b.Fatal(err)
			}
		}
	}
	c.Close()
	if n := <-got; n != int64(b.N)*benchChunk {
		b.Fatalf("the host got %d of %d bytes", n, int64(b.N)*benchChunk)
	}
	b.StopTimer()
}

func BenchmarkBridgeClientToHost(b *testing.B) {
	port, got := discardingHost(b)
	pushThrough(b, joinedSides(b, port), got)
}

func BenchmarkLoopbackTCPCopy(b *testing.B) {
	port, got := discardingHost(b)
	pushThrough(b, copyingRelay(b, port), got)
}

// pullThrough is the other direction, the one a stream takes: the host writes, the client
// reads.
func pullThrough(b *testing.B, addr string, conns chan net.Conn) {
	c, err := net.Dial("tcp", addr)
	if err != nil {
		b.Fatal(err)
	}
	defer c.Close()
	host := <-conns
	total := int64(b.N) * benchChunk
	go func() {
		piece := make([]byte, tcpReadSize)
		for sent := int64(0); sent < total; sent += int64(len(piece)) {
			if _, err := host.Write(piece); err != nil {
				return
			}
		}
	}()
	b.SetBytes(benchChunk)
	b.ResetTimer()
	if n, err := io.CopyN(io.Discard, c, total); err != nil || n != total {
		b.Fatalf("the client got %d of %d bytes (%v)", n, total, err)
	}
	b.StopTimer()
	host.Close()
}

func BenchmarkBridgeHostToClient(b *testing.B) {
	l, conns := hostListener(b)
	pullThrough(b, joinedSides(b, portOf(l)), conns)
}

func BenchmarkLoopbackTCPCopyHostToClient(b *testing.B) {
	l, conns := hostListener(b)
	pullThrough(b, copyingRelay(b, portOf(l)), conns)
}
