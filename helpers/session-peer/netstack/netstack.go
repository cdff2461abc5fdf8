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
	return d, s, nil
}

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
	d.stack.RemoveNIC(nicID)
	d.stack.Close()
	d.ep.Close()
	close(d.events)
	return nil
}
