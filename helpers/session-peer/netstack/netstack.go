// Package netstack ends a WireGuard interface in gVisor's user-space TCP/IP stack instead of a
// system adapter, so the tunnel needs no administrator rights: the device reads the packets
// the stack sends and writes the decrypted packets into it.
package netstack

import (
	"context"
	"errors"
	"net/netip"
	"os"
	"sync"
	"sync/atomic"
	"time"

	"golang.zx2c4.com/wireguard/tun"
	"gvisor.dev/gvisor/pkg/bufferv2"
	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/header"
	"gvisor.dev/gvisor/pkg/tcpip/link/channel"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv4"
	"gvisor.dev/gvisor/pkg/tcpip/stack"
	"gvisor.dev/gvisor/pkg/tcpip/transport/tcp"
)

const nicID = 1

// queueSize is the number of outgoing packets the stack may queue for the device.
const queueSize = 1024

// Coalescing of received TCP segments (gVisor's GRO) while the tunnel is busy: a bulk transfer
// into the tunnel is handled in a fraction of the segments and acknowledgements, which more
// than doubles its speed (docs/performance.md). gVisor flushes what it holds on a ticker of
// groInterval, which costs an idle helper about 4 % of a core and delays each segment by up
// to the interval, so it runs only while more than groBusyPackets arrive per groCheck.
const (
	groInterval    = 500 * time.Microsecond
	groCheck       = 100 * time.Millisecond
	groBusyPackets = 1000 // 10,000 packets a second, about 13 MB/s
)

// Device is a tun.Device over a gVisor channel endpoint.
type Device struct {
	ep     *channel.Endpoint
	stack  *stack.Stack
	mtu    int
	events chan tun.Event
	ctx    context.Context // ends reads when the device closes
	cancel context.CancelFunc

	mu     sync.RWMutex // guards closed; writers hold it shared so Close waits for them
	closed bool

	received   atomic.Uint64 // packets written into the stack, for the coalescing switch
	coalescing atomic.Bool
	adapted    sync.WaitGroup
}

var _ tun.Device = (*Device)(nil)

// New creates the stack with the one IPv4 address `local`, a default route through the
// device and TCP with selective acknowledgements; no DNS.
func New(local netip.Addr, mtu int) (*Device, *stack.Stack, error) {
	if !local.Is4() {
		return nil, nil, errors.New("the tunnel address must be IPv4")
	}
	s := stack.New(stack.Options{
		NetworkProtocols:   []stack.NetworkProtocolFactory{ipv4.NewProtocol},
		TransportProtocols: []stack.TransportProtocolFactory{tcp.NewProtocol},
		HandleLocal:        true,
	})
	// Selective acknowledgements and windows that may grow to a few MiB: a tunnel that
	// crosses a WAN carries a stream's burst without stalling on the window.
	sack := tcpip.TCPSACKEnabled(true)
	moderate := tcpip.TCPModerateReceiveBufferOption(true)
	receive := tcpip.TCPReceiveBufferSizeRangeOption{Min: 4 << 10, Default: 1 << 20, Max: 8 << 20}
	send := tcpip.TCPSendBufferSizeRangeOption{Min: 4 << 10, Default: 1 << 20, Max: 8 << 20}
	for _, option := range []tcpip.SettableTransportProtocolOption{&sack, &moderate, &receive, &send} {
		if err := s.SetTransportProtocolOption(tcp.ProtocolNumber, option); err != nil {
			return nil, nil, errors.New(err.String())
		}
	}
	ep := channel.New(queueSize, uint32(mtu), "")
	if err := s.CreateNIC(nicID, ep); err != nil {
		return nil, nil, errors.New(err.String())
	}
	addr := tcpip.ProtocolAddress{
		Protocol:          ipv4.ProtocolNumber,
		AddressWithPrefix: tcpip.Address(local.AsSlice()).WithPrefix(),
	}
	if err := s.AddProtocolAddress(nicID, addr, stack.AddressProperties{}); err != nil {
		return nil, nil, errors.New(err.String())
	}
	s.AddRoute(tcpip.Route{Destination: header.IPv4EmptySubnet, NIC: nicID})

	ctx, cancel := context.WithCancel(context.Background())
	d := &Device{ep: ep, stack: s, mtu: mtu, events: make(chan tun.Event, 1), ctx: ctx, cancel: cancel}
	d.events <- tun.EventUp
	d.adapted.Add(1)
	go d.adaptCoalescing()
	return d, s, nil
}

// adaptCoalescing turns the stack's coalescing on while the tunnel is busy and off when it
// is quiet, until the device closes.
func (d *Device) adaptCoalescing() {
	defer d.adapted.Done()
	ticker := time.NewTicker(groCheck)
	defer ticker.Stop()
	var last uint64
	on := false
	for {
		select {
		case <-d.ctx.Done():
			return
		case <-ticker.C:
		}
		now := d.received.Load()
		busy := now-last >= groBusyPackets
		last = now
		if busy == on {
			continue
		}
		interval := time.Duration(0) // 0 also hands on what is held
		if busy {
			interval = groInterval
		}
		d.mu.RLock()
		if !d.closed {
			_ = d.stack.SetGROTimeout(nicID, interval)
			on = busy
			d.coalescing.Store(on)
		}
		d.mu.RUnlock()
	}
}

// Coalescing tells whether received segments are being coalesced now.
func (d *Device) Coalescing() bool { return d.coalescing.Load() }

// File has no descriptor behind it.
func (d *Device) File() *os.File { return nil }

// Read gives the next packet the stack sends, at buf[offset:].
func (d *Device) Read(buf []byte, offset int) (int, error) {
	pkt := d.ep.ReadContext(d.ctx)
	if pkt.IsNil() {
		return 0, os.ErrClosed
	}
	defer pkt.DecRef()
	view := pkt.ToView()
	defer view.Release()
	n, err := view.Read(buf[offset:])
	if err != nil {
		return 0, err
	}
	return n, nil
}

// Write hands one decrypted packet at buf[offset:] to the stack. Packets other than IPv4 are
// dropped: the tunnel carries no IPv6.
func (d *Device) Write(buf []byte, offset int) (int, error) {
	d.mu.RLock()
	defer d.mu.RUnlock()
	if d.closed {
		// The stack is gone: injecting into it now would panic.
		return 0, os.ErrClosed
	}
	packet := buf[offset:]
	if len(packet) == 0 {
		return 0, nil
	}
	if packet[0]>>4 == 4 {
		d.received.Add(1)
		pkb := stack.NewPacketBuffer(stack.PacketBufferOptions{Payload: bufferv2.MakeWithData(packet)})
		d.ep.InjectInbound(ipv4.ProtocolNumber, pkb)
		pkb.DecRef()
	}
	return len(buf) - offset, nil
}

// Flush has nothing to do: every Write is delivered at once.
func (d *Device) Flush() error { return nil }

// MTU is fixed at creation.
func (d *Device) MTU() (int, error) { return d.mtu, nil }

// Name is a fixed text for the device's logs.
func (d *Device) Name() (string, error) { return "netstack", nil }

// Events gives EventUp once; it closes with the device.
func (d *Device) Events() chan tun.Event { return d.events }

// Close stops the stack and ends pending reads. It waits for writes in progress.
func (d *Device) Close() error {
	d.mu.Lock()
	if d.closed {
		d.mu.Unlock()
		return nil
	}
	d.closed = true
	d.mu.Unlock()
	d.cancel()
	d.adapted.Wait()
	d.stack.RemoveNIC(nicID)
	d.stack.Close()
	d.ep.Close()
	close(d.events)
	return nil
}
