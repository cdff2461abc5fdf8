package ambrinebind

import (
	"context"
	"errors"
	"net"
	"net/netip"
	"sync"
	"testing"
	"time"

	"golang.zx2c4.com/wireguard/conn"
)

// fakeServer is a STUN server on loopback that hands each request to `answer`, which may send
// replies through the given function.
type fakeServer struct {
	conn *net.UDPConn
	addr netip.AddrPort
}

func newFakeServer(t *testing.T, answer func(req []byte, from netip.AddrPort, reply func([]byte))) *fakeServer {
	t.Helper()
	c, err := net.ListenUDP("udp4", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	s := &fakeServer{conn: c, addr: c.LocalAddr().(*net.UDPAddr).AddrPort()}
	go func() {
		buf := make([]byte, 1500)
		for {
			n, from, err := c.ReadFromUDPAddrPort(buf)
			if err != nil {
				return
			}
			req := append([]byte(nil), buf[:n]...)
			answer(req, from, func(b []byte) { c.WriteToUDPAddrPort(b, from) })
		}
	}()
	t.Cleanup(func() { c.Close() })
	return s
}

// deviceSide opens the bind and runs its receive functions the way the WireGuard device does,
// collecting what passes the filter.
type deviceSide struct {
	mu       sync.Mutex
	received [][]byte
}

func openBind(t *testing.T) (*Bind, uint16, *deviceSide) {
	t.Helper()
	b := New(NewUDP())
	fns, port, err := b.Open(0)
	if err != nil {
		t.Fatal(err)
	}
	d := &deviceSide{}
	for _, fn := range fns {
		go func(fn conn.ReceiveFunc) {
			buf := make([]byte, 2048)
			for {
				n, _, err := fn(buf)
				if err != nil {
					return
				}
				if n > 0 {
					d.mu.Lock()
					d.received = append(d.received, append([]byte(nil), buf[:n]...))
					d.mu.Unlock()
				}
			}
		}(fn)
	}
	t.Cleanup(func() { b.Close() })
	return b, port, d
}

func (d *deviceSide) count() int {
	d.mu.Lock()
	defer d.mu.Unlock()
	return len(d.received)
}

func requestID(req []byte) transactionID { return packetTransactionID(req) }

func TestDiscoverGivesTheMappedEndpoint(t *testing.T) {
	public := netip.MustParseAddrPort("198.51.100.20:61000")
	server := newFakeServer(t, func(req []byte, _ netip.AddrPort, reply func([]byte)) {
		if len(req) != headerSize || req[0] != 0 || req[1] != 1 || req[2] != 0 || req[3] != 0 {
			return
		}
		reply(answer(bindingSuccess, requestID(req), xorMapped(public, requestID(req))))
	})
	b, _, device := openBind(t)
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	got, err := b.Discover(ctx, server.addr)
	if err != nil || got != public {
		t.Fatalf("Discover = %v, %v; want %v", got, err, public)
	}
	if device.count() != 0 {
		t.Fatal("the STUN answer reached the device")
	}
}

func TestForgedAnswersAreSwallowed(t *testing.T) {
	public := netip.MustParseAddrPort("198.51.100.20:61000")
	forger, err := net.ListenUDP("udp4", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	defer forger.Close()
	var mu sync.Mutex
	var seen []netip.AddrPort
	server := newFakeServer(t, func(req []byte, from netip.AddrPort, reply func([]byte)) {
		id := requestID(req)
		// From another address, with the right transaction: must not count.
		forger.WriteToUDPAddrPort(answer(bindingSuccess, id, xorMapped(netip.MustParseAddrPort("192.0.2.66:6666"), id)), from)
		// From the server, with an unknown transaction: must not count either.
		other := transactionID{0xee}
		reply(answer(bindingSuccess, other, xorMapped(netip.MustParseAddrPort("192.0.2.77:7777"), other)))
		mu.Lock()
		seen = append(seen, from)
		mu.Unlock()
		time.Sleep(50 * time.Millisecond)
		reply(answer(bindingSuccess, id, xorMapped(public, id)))
	})
	b, _, device := openBind(t)
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	got, err := b.Discover(ctx, server.addr)
	if err != nil || got != public {
		t.Fatalf("Discover = %v, %v; want %v", got, err, public)
	}
	if device.count() != 0 {
		t.Fatalf("%d STUN messages reached the device", device.count())
	}
}

func TestInvalidAnswerFailsTheDiscovery(t *testing.T) {
	server := newFakeServer(t, func(req []byte, _ netip.AddrPort, reply func([]byte)) {
		id := requestID(req)
		reply(answer(bindingSuccess, id, xorMapped(netip.MustParseAddrPort("198.51.100.20:0"), id)))
	})
	b, _, _ := openBind(t)
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	if _, err := b.Discover(ctx, server.addr); !errors.Is(err, ErrInvalid) {
		t.Fatalf("Discover error = %v, want ErrInvalid", err)
	}
}

func TestAtMostFourPending(t *testing.T) {
	silent := newFakeServer(t, func([]byte, netip.AddrPort, func([]byte)) {})
	b, _, _ := openBind(t)
	ctx, cancel := context.WithCancel(context.Background())
	errs := make(chan error, MaxPending)
	for i := 0; i < MaxPending; i++ {
		go func() {
			_, err := b.Discover(ctx, silent.addr)
			errs <- err
		}()
	}
	deadline := time.Now().Add(5 * time.Second)
	for {
		b.mu.Lock()
		n := len(b.pending)
		b.mu.Unlock()
		if n == MaxPending {
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("only %d discoveries pending", n)
		}
		time.Sleep(time.Millisecond)
	}
	start := time.Now()
	if _, err := b.Discover(context.Background(), silent.addr); !errors.Is(err, ErrInvalid) {
		t.Fatalf("fifth Discover = %v, want ErrInvalid", err)
	}
	if time.Since(start) > time.Second {
		t.Fatal("the fifth discovery waited instead of being refused")
	}
	cancel()
	for i := 0; i < MaxPending; i++ {
		if err := <-errs; !errors.Is(err, context.Canceled) {
			t.Fatalf("pending Discover = %v, want context.Canceled", err)
		}
	}
	if len(b.pending) != 0 {
		t.Fatal("cancelled discoveries stay pending")
	}
}

func TestCloseFailsPendingDiscoveries(t *testing.T) {
	silent := newFakeServer(t, func([]byte, netip.AddrPort, func([]byte)) {})
	b, _, _ := openBind(t)
	done := make(chan error, 1)
	go func() {
		_, err := b.Discover(context.Background(), silent.addr)
		done <- err
	}()
	for {
		b.mu.Lock()
		n := len(b.pending)
		b.mu.Unlock()
		if n == 1 {
			break
		}
		time.Sleep(time.Millisecond)
	}
	b.Close()
	select {
	case err := <-done:
		if !errors.Is(err, net.ErrClosed) {
			t.Fatalf("Discover = %v, want net.ErrClosed", err)
		}
	case <-time.After(5 * time.Second):
		t.Fatal("Close left the discovery waiting")
	}
}

func TestDiscoverRefusesBadServers(t *testing.T) {
	b, _, _ := openBind(t)
	for _, s := range []string{"0.0.0.0:3478", "[::]:3478", "127.0.0.1:0", "224.0.0.1:3478", "[ff02::1]:3478"} {
		if _, err := b.Discover(context.Background(), netip.MustParseAddrPort(s)); !errors.Is(err, ErrInvalid) {
			t.Errorf("Discover(%s) = %v, want ErrInvalid", s, err)
		}
	}
	if _, err := b.Discover(context.Background(), netip.AddrPort{}); !errors.Is(err, ErrInvalid) {
		t.Errorf("Discover(zero) = %v, want ErrInvalid", err)
	}
}

func TestOtherPacketsPassTheFilter(t *testing.T) {
	b, port, device := openBind(t)
	_ = b
	c, err := net.DialUDP("udp4", nil, &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1), Port: int(port)})
	if err != nil {
		t.Fatal(err)
	}
	defer c.Close()
	wireguard := make([]byte, 148)
	wireguard[0] = 1
	c.Write(wireguard)
	c.Write(answer(bindingSuccess, testID))                                                        // unsolicited STUN: swallowed
	c.Write([]byte{4, 0, 0, 0, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) // cookie at 4..7
	c.Write(wireguard)
	deadline := time.Now().Add(5 * time.Second)
	for device.count() < 2 && time.Now().Before(deadline) {
		time.Sleep(time.Millisecond)
	}
	time.Sleep(20 * time.Millisecond)
	if n := device.count(); n != 2 {
		t.Fatalf("%d packets reached the device, want the 2 WireGuard ones", n)
	}
}

func TestSocketBuffersAreLarge(t *testing.T) {
	u := NewUDP()
	if _, _, err := u.Open(0); err != nil {
		t.Fatal(err)
	}
	defer u.Close()
	raw, err := u.ipv4.SyscallConn()
	if err != nil {
		t.Fatal(err)
	}
	size := socketReceiveBuffer(t, raw)
	// The kernel's default is about 208 KiB; anything clearly above shows the request took.
	if size < 1<<20 {
		t.Fatalf("receive buffer %d bytes", size)
	}
}
