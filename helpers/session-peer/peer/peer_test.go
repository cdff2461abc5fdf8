package peer

import (
	"context"
	"crypto/rand"
	"errors"
	"io"
	"net"
	"net/netip"
	"sync"
	"testing"
	"time"

	"golang.org/x/crypto/curve25519"
	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/adapters/gonet"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv4"
)

func keyPair(t *testing.T) (private, public []byte) {
	t.Helper()
	private = make([]byte, 32)
	if _, err := rand.Read(private); err != nil {
		t.Fatal(err)
	}
	public, err := curve25519.X25519(private, curve25519.Basepoint)
	if err != nil {
		t.Fatal(err)
	}
	return private, public
}

func TestStartRefusesBadConfigurations(t *testing.T) {
	private, public := keyPair(t)
	other := netip.MustParseAddr("100.127.0.3")
	ep := func(s string) *netip.AddrPort { a := netip.MustParseAddrPort(s); return &a }
	tests := []struct {
		name          string
		private, peer []byte
		local, remote netip.Addr
		endpoint      *netip.AddrPort
		want          error
	}{
		{"no private key", nil, public, LocalAddress, RemoteAddress, nil, errConfig},
		{"short peer key", private, public[:31], LocalAddress, RemoteAddress, nil, errConfig},
		{"same addresses", private, public, LocalAddress, LocalAddress, nil, errConfig},
		{"address outside the tunnel", private, public, LocalAddress, other, nil, errConfig},
		{"all-zero peer key", private, make([]byte, 32), LocalAddress, RemoteAddress, nil, errKey},
		{"endpoint without port", private, public, LocalAddress, RemoteAddress, ep("192.0.2.1:0"), errEndpoint},
		{"unspecified endpoint", private, public, LocalAddress, RemoteAddress, ep("0.0.0.0:51820"), errEndpoint},
		{"unspecified IPv6 endpoint", private, public, LocalAddress, RemoteAddress, ep("[::]:51820"), errEndpoint},
		{"multicast endpoint", private, public, LocalAddress, RemoteAddress, ep("224.0.0.251:51820"), errEndpoint},
	}
	for _, tt := range tests {
		p, err := Start(tt.private, tt.peer, tt.local, 0, tt.remote, tt.endpoint, Options{})
		if !errors.Is(err, tt.want) {
			t.Errorf("%s: Start = %v, want %v", tt.name, err, tt.want)
		}
		if p != nil {
			p.Close()
		}
	}
}

func TestCandidateRules(t *testing.T) {
	tests := []struct {
		endpoint string
		valid    bool
	}{
		{"203.0.113.9:51820", true},
		{"[2001:db8::9]:51820", true},
		{"[::ffff:203.0.113.9]:51820", true},
		{"10.0.0.5:51820", false},
		{"172.16.1.1:51820", false},
		{"192.168.1.20:51820", false},
		{"[::ffff:192.168.1.20]:51820", false},
		{"127.0.0.1:51820", false},
		{"[::1]:51820", false},
		{"169.254.3.3:51820", false},
		{"[fe80::1]:51820", false},
		{"[fd00::1]:51820", false},
		{"0.0.0.0:51820", false},
		{"224.0.0.1:51820", false},
		{"255.255.255.255:51820", false},
		{"203.0.113.9:0", false},
	}
	for _, tt := range tests {
		if got := validCandidate(netip.MustParseAddrPort(tt.endpoint)); got != tt.valid {
			t.Errorf("validCandidate(%s) = %v, want %v", tt.endpoint, got, tt.valid)
		}
	}
}

func TestOneCandidatePerRun(t *testing.T) {
	private, _ := keyPair(t)
	_, client := keyPair(t)
	p, err := Start(private, client, LocalAddress, 0, RemoteAddress, nil, Options{})
	if err != nil {
		t.Fatal(err)
	}
	defer p.Close()
	if err := p.SetCandidate(netip.MustParseAddrPort("10.0.0.5:51820")); !errors.Is(err, errCandidate) {
		t.Fatalf("private candidate: %v", err)
	}
	if err := p.SetCandidate(netip.MustParseAddrPort("203.0.113.9:51820")); err != nil {
		t.Fatalf("first candidate: %v", err)
	}
	config, _ := p.device.IpcGet()
	if !contains(config, "endpoint=203.0.113.9:51820") || !contains(config, "persistent_keepalive_interval=1") {
		t.Fatalf("candidate not applied:\n%s", config)
	}
	if err := p.SetCandidate(netip.MustParseAddrPort("203.0.113.10:51820")); !errors.Is(err, errCandidateUnavailable) {
		t.Fatalf("second candidate: %v", err)
	}
	p.Close()
	p.Close() // harmless
}

func contains(s, sub string) bool {
	for i := 0; i+len(sub) <= len(s); i++ {
		if s[i:i+len(sub)] == sub {
			return true
		}
	}
	return false
}

func TestListenPortOf(t *testing.T) {
	tests := []struct {
		config string
		want   uint16
	}{
		{"private_key=ab\nlisten_port=51820\n", 51820},
		{"listen_port=0\nlisten_port=7\n", 7},
		{"listen_port=65536\n", 0},
		{"listen_port=x\n", 0},
		{"public_key=ab\n", 0},
	}
	for _, tt := range tests {
		got, err := listenPortOf(tt.config)
		if tt.want == 0 {
			if !errors.Is(err, errNoListener) {
				t.Errorf("%q: %v, %v; want no tunnel listener", tt.config, got, err)
			}
		} else if err != nil || got != tt.want {
			t.Errorf("%q: %v, %v; want %v", tt.config, got, err, tt.want)
		}
	}
}

// tunnel is a served peer and a second peer playing the client's device, joined over
// loopback UDP, with the host played by a listener on loopback.
type tunnel struct {
	server, client *Peer
	host           net.Listener
	cancel         context.CancelFunc
	served         chan error
}

func newTunnel(t *testing.T, handle func(net.Conn)) *tunnel {
	t.Helper()
	serverPrivate, serverPublic := keyPair(t)
	clientPrivate, clientPublic := keyPair(t)
	host, err := net.Listen("tcp4", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	go func() {
		for {
			c, err := host.Accept()
			if err != nil {
				return
			}
			go handle(c)
		}
	}()
	hostPort := uint16(host.Addr().(*net.TCPAddr).Port)
	server, err := Start(serverPrivate, clientPublic, LocalAddress, 0, RemoteAddress, nil, Options{HostPort: hostPort})
	if err != nil {
		t.Fatal(err)
	}
	port, err := server.ListenPort()
	if err != nil {
		t.Fatal(err)
	}
	endpoint := netip.AddrPortFrom(netip.MustParseAddr("127.0.0.1"), port)
	client, err := Start(clientPrivate, serverPublic, RemoteAddress, 0, LocalAddress, &endpoint, Options{})
	if err != nil {
		t.Fatal(err)
	}
	ctx, cancel := context.WithCancel(context.Background())
	tn := &tunnel{server: server, client: client, host: host, cancel: cancel, served: make(chan error, 1)}
	ready := make(chan struct{})
	go func() {
		tn.served <- server.ServeRemoteReady(ctx, HostDialer(server.HostPort()), func() { close(ready) })
	}()
	<-ready
	t.Cleanup(func() {
		cancel()
		client.Close()
		host.Close()
		select {
		case <-tn.served:
		case <-time.After(10 * time.Second):
			t.Error("serving did not end with its context")
		}
	})
	return tn
}

// dial opens a connection inside the tunnel from the client's side to 100.127.0.1:47800.
func (tn *tunnel) dial(t *testing.T) net.Conn {
	t.Helper()
	c, err := gonet.DialTCP(tn.client.stack, tcpip.FullAddress{Addr: tcpip.Address(LocalAddress.AsSlice()), Port: TunnelPort}, ipv4.ProtocolNumber)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { c.Close() })
	return c
}

func echo(c net.Conn) {
	defer c.Close()
	io.Copy(c, c)
}

func roundTrip(t *testing.T, c net.Conn, text string) {
	t.Helper()
	c.SetDeadline(time.Now().Add(10 * time.Second))
	if _, err := c.Write([]byte(text)); err != nil {
		t.Fatal(err)
	}
	got := make([]byte, len(text))
	if _, err := io.ReadFull(c, got); err != nil || string(got) != text {
		t.Fatalf("echo gave %q, %v; want %q", got, err, text)
	}
}

// The host listens on a port of its own choosing, not 47800: inside the tunnel the client
// still reaches 47800, and the connection arrives at the host's real port.
func TestForwardsToTheHostsPort(t *testing.T) {
	tn := newTunnel(t, echo)
	c := tn.dial(t)
	payload := make([]byte, 3*CopyBuffer+17) // several copy buffers
	rand.Read(payload)
	roundTrip(t, c, string(payload))
}

func TestFifthConnectionIsClosed(t *testing.T) {
	var mu sync.Mutex
	accepted := 0
	tn := newTunnel(t, func(c net.Conn) {
		mu.Lock()
		accepted++
		mu.Unlock()
		echo(c)
	})
	var conns []net.Conn
	for i := 0; i < Slots; i++ {
		c := tn.dial(t)
		roundTrip(t, c, "slot") // forwarded: its slot is taken
		conns = append(conns, c)
	}
	fifth := tn.dial(t)
	fifth.SetDeadline(time.Now().Add(10 * time.Second))
	fifth.Write([]byte("x"))
	if n, err := fifth.Read(make([]byte, 1)); err == nil {
		t.Fatalf("fifth connection read %d bytes", n)
	}
	for _, c := range conns {
		roundTrip(t, c, "still there")
	}
	mu.Lock()
	defer mu.Unlock()
	if accepted != Slots {
		t.Fatalf("host accepted %d connections, want %d", accepted, Slots)
	}

	// A slot freed is a slot for the next connection.
	conns[0].Close()
	deadline := time.Now().Add(10 * time.Second)
	for {
		mu.Unlock()
		c := tn.dial(t)
		c.SetDeadline(time.Now().Add(2 * time.Second))
		_, werr := c.Write([]byte("again"))
		got := make([]byte, 5)
		_, rerr := io.ReadFull(c, got)
		mu.Lock()
		if werr == nil && rerr == nil && string(got) == "again" {
			break
		}
		if time.Now().After(deadline) {
			t.Fatal("a freed slot was not given back")
		}
	}
}

func TestUnreachableHostClosesTheTunnelledConnection(t *testing.T) {
	tn := newTunnel(t, echo)
	tn.host.Close() // nothing listens at the host's port any more
	c := tn.dial(t)
	c.SetDeadline(time.Now().Add(10 * time.Second))
	if n, err := c.Read(make([]byte, 1)); err == nil {
		t.Fatalf("read %d bytes through a dead forward", n)
	}
}

func TestCloseEndsServingAndConnections(t *testing.T) {
	hostSide := make(chan net.Conn, 1)
	tn := newTunnel(t, func(c net.Conn) {
		hostSide <- c
		echo(c)
	})
	c := tn.dial(t)
	roundTrip(t, c, "before")
	host := <-hostSide
	tn.server.Close()
	// The host's end of the forward sees the end at once (the tunnel's end goes down with
	// the device, before its FIN can leave).
	host.SetDeadline(time.Now().Add(10 * time.Second))
	if _, err := host.Read(make([]byte, 1)); !errors.Is(err, io.EOF) && !errors.Is(err, net.ErrClosed) {
		t.Fatalf("host connection after Close: %v", err)
	}
	select {
	case err := <-tn.served:
		if err == nil {
			t.Fatal("serving ended without the accept error")
		}
		tn.served <- err
	case <-time.After(10 * time.Second):
		t.Fatal("serving did not end with Close")
	}
	// After Close nothing is tracked any more: a late connection is closed at once.
	a, b := net.Pipe()
	defer b.Close()
	if tn.server.track(a) {
		t.Fatal("track accepted a connection after Close")
	}
	if _, err := a.Write([]byte("x")); err == nil {
		t.Fatal("the refused connection was left open")
	}
	tn.server.Close()
}
