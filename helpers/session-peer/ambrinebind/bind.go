// Package ambrinebind gives the WireGuard device its UDP transport and lets the very socket
// that carries the tunnel ask a STUN server for its public address: the address and port the
// server sees are the ones the client must send its WireGuard packets to. STUN answers are
// taken out of the received packets before the device sees them.
package ambrinebind

import (
	"context"
	"crypto/rand"
	"net"
	"net/netip"
	"sync"

	"golang.zx2c4.com/wireguard/conn"
)

// MaxPending is the number of discoveries that may wait for an answer at a time; a STUN
// flood cannot grow the table beyond it.
const MaxPending = 4

type result struct {
	endpoint netip.AddrPort
	err      error
}

type pending struct {
	server netip.AddrPort
	done   chan result // room for one result, so delivering never blocks
}

// Bind wraps a conn.Bind. Every operation passes through except Open, Close and Discover.
type Bind struct {
	conn.Bind
	mu      sync.Mutex
	pending map[transactionID]*pending // guarded by mu
}

var _ conn.Bind = (*Bind)(nil)

// New wraps `inner`.
func New(inner conn.Bind) *Bind {
	return &Bind{Bind: inner, pending: make(map[transactionID]*pending)}
}

// Open opens the wrapped transport and puts the STUN filter behind each receive function.
func (b *Bind) Open(port uint16) ([]conn.ReceiveFunc, uint16, error) {
	fns, actual, err := b.Bind.Open(port)
	if err != nil {
		return nil, 0, err
	}
	wrapped := make([]conn.ReceiveFunc, len(fns))
	for i, fn := range fns {
		wrapped[i] = b.filter(fn)
	}
	return wrapped, actual, nil
}

// Close fails every pending discovery, then closes the wrapped transport.
func (b *Bind) Close() error {
	b.mu.Lock()
	for id, p := range b.pending {
		p.done <- result{err: net.ErrClosed}
		delete(b.pending, id)
	}
	b.mu.Unlock()
	return b.Bind.Close()
}

// Discover sends one Binding request to `server` through the tunnel's socket and waits for the
// answer or the end of ctx.
func (b *Bind) Discover(ctx context.Context, server netip.AddrPort) (netip.AddrPort, error) {
	addr := server.Addr()
	if !addr.IsValid() || addr.IsUnspecified() || server.Port() == 0 || addr.IsMulticast() {
		return netip.AddrPort{}, ErrInvalid
	}
	ep, err := b.Bind.ParseEndpoint(server.String())
	if err != nil {
		return netip.AddrPort{}, err
	}
	var id transactionID
	if _, err := rand.Read(id[:]); err != nil {
		return netip.AddrPort{}, err
	}
	p := &pending{server: canonical(server), done: make(chan result, 1)}
	b.mu.Lock()
	if len(b.pending) >= MaxPending {
		b.mu.Unlock()
		return netip.AddrPort{}, ErrInvalid
	}
	b.pending[id] = p
	b.mu.Unlock()
	defer func() {
		b.mu.Lock()
		if b.pending[id] == p {
			delete(b.pending, id)
		}
		b.mu.Unlock()
	}()

	if err := b.Bind.Send(bindingRequestPacket(id), ep); err != nil {
		return netip.AddrPort{}, err
	}
	select {
	case r := <-p.done:
		return r.endpoint, r.err
	case <-ctx.Done():
		return netip.AddrPort{}, ctx.Err()
	}
}

// filter swallows STUN messages: a packet taken for STUN gets size 0, so the device never sees
// it, and completes a discovery only when its transaction ID is pending and it comes from the
// server that was asked.
func (b *Bind) filter(fn conn.ReceiveFunc) conn.ReceiveFunc {
	return func(packet []byte) (int, conn.Endpoint, error) {
		n, ep, err := fn(packet)
		if err != nil || ep == nil || !looksLikeSTUN(packet[:n]) {
			return n, ep, err
		}
		b.deliver(packet[:n], ep)
		return 0, ep, nil
	}
}

func (b *Bind) deliver(packet []byte, ep conn.Endpoint) {
	source, err := netip.ParseAddrPort(ep.DstToString())
	if err != nil {
		return
	}
	id := packetTransactionID(packet)
	b.mu.Lock()
	defer b.mu.Unlock()
	p, ok := b.pending[id]
	if !ok || p.server != canonical(source) {
		return
	}
	endpoint, err := decode(packet, id)
	delete(b.pending, id)
	p.done <- result{endpoint: endpoint, err: err}
}

// canonical judges an IPv4-mapped IPv6 source as the IPv4 address it carries, so an answer
// that arrives on a dual-stack socket matches the server it was sent to.
func canonical(ap netip.AddrPort) netip.AddrPort {
	return netip.AddrPortFrom(ap.Addr().Unmap().WithZone(""), ap.Port())
}
