package netstack

import (
	"crypto/rand"
	"crypto/sha256"

	"net/netip"
	"testing"
	"time"

	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/adapters/gonet"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv4"
	"gvisor.dev/gvisor/pkg/tcpip/stack"
)

var (
	addressA = netip.MustParseAddr("100.127.0.1")
	addressB = netip.MustParseAddr("100.127.0.2")
)

// pair joins two devices as a wire would: what one stack sends is written into the other.
func pair(t *testing.T) (a *Device, stackA, stackB *stack.Stack) {
	t.Helper()
	a, stackA, err := New(addressA, 1280)
	if err != nil {
		t.Fatal(err)
	}
	b, stackB, err := New(addressB, 1280)
	if err != nil {
		t.Fatal(err)
	}
	pump := func(from, to *Device) {
		buf := make([]byte, 2048)
		for {
			n, err := from.Read(buf, 0)
			if err != nil {
				return
			}
			// The wire reuses its buffer at once, as wireguard-go does: a stack that kept a
			// reference to it would see the next packet's bytes.
			if _, err := to.Write(buf[:n], 0); err != nil {
				return
			}
		}
	}
	go pump(a, b)
	go pump(b, a)
	t.Cleanup(func() {
		a.Close()
		b.Close()
	})
	return a, stackA, stackB
}

func waitFor(t *testing.T, what string, ok func() bool) {
	t.Helper()
	for end := time.Now().Add(10 * time.Second); !ok(); time.Sleep(10 * time.Millisecond) {
		if time.Now().After(end) {
			t.Fatal(what)
		}
	}
}

// A bulk transfer turns the coalescing of received segments on; what arrives is the bytes
// sent, in order; once the transfer is over the coalescing goes off again.
func TestBulkTransferIsCoalescedAndArrivesIntact(t *testing.T) {
	a, stackA, stackB := pair(t)
	listener, err := gonet.ListenTCP(stackA, tcpip.FullAddress{Addr: tcpip.Address(addressA.AsSlice()), Port: 47800}, ipv4.ProtocolNumber)
	if err != nil {
		t.Fatal(err)
	}
	defer listener.Close()
	received := make(chan [32]byte, 1)
	sawCoalescing := make(chan bool, 1)
	go func() {
		c, err := listener.Accept()
		if err != nil {
			received <- [32]byte{}
			return
		}
		defer c.Close()
		h := sha256.New()
		buf := make([]byte, 32<<10)
		saw := false
		for {
			n, err := c.Read(buf)
			h.Write(buf[:n])
			saw = saw || a.Coalescing()
			if err != nil {
				break
			}
		}
		var sum [32]byte
		copy(sum[:], h.Sum(nil))
		sawCoalescing <- saw
		received <- sum
	}()

	c, err := gonet.DialTCP(stackB, tcpip.FullAddress{Addr: tcpip.Address(addressA.AsSlice()), Port: 47800}, ipv4.ProtocolNumber)
	if err != nil {
		t.Fatal(err)
	}
	payload := make([]byte, 48<<20)
	rand.Read(payload)
	c.SetDeadline(time.Now().Add(60 * time.Second))
	if _, err := c.Write(payload); err != nil {
		t.Fatal(err)
	}
	c.Close()
	select {
	case sum := <-received:
		if sum != sha256.Sum256(payload) {
			t.Fatal("the bytes that arrived are not the bytes sent")
		}
	case <-time.After(60 * time.Second):
		t.Fatal("the transfer did not end")
	}
	if !<-sawCoalescing {
		t.Error("a bulk transfer of 48 MiB was not coalesced")
	}
	waitFor(t, "the coalescing stayed on after the transfer", func() bool { return !a.Coalescing() })
}

// Closing the device ends its reads and its coalescing switch; a second Close is harmless.
func TestCloseEndsReadsAndIsIdempotent(t *testing.T) {
	d, _, err := New(addressA, 1280)
	if err != nil {
		t.Fatal(err)
	}
	read := make(chan error, 1)
	go func() {
		_, err := d.Read(make([]byte, 2048), 0)
		read <- err
	}()
	d.Close()
	select {
	case err := <-read:
		if err == nil {
			t.Error("a read ended by Close gave no error")
		}
	case <-time.After(5 * time.Second):
		t.Fatal("Close did not end a pending read")
	}
	if err := d.Close(); err != nil {
		t.Errorf("second Close: %v", err)
	}
	if _, err := d.Write([]byte{0x45, 0, 0, 20}, 0); err == nil {
		t.Error("a write after Close was taken")
	}
}
