// Package peer runs one WireGuard interface in user space with exactly one trusted peer (the
// client's device), ends it in a user-space TCP/IP stack, and forwards the TCP connections
// the client opens inside the tunnel to the host's listener.
package peer

import (
	"context"
	"encoding/hex"
	"errors"
	"fmt"
	"net"
	"net/netip"
	"strconv"
	"strings"
	"sync"

	"golang.zx2c4.com/wireguard/device"
	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/adapters/gonet"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv4"
	"gvisor.dev/gvisor/pkg/tcpip/stack"

	"pellux/helpers/session-peer/ambrinebind"
	"pellux/helpers/session-peer/netstack"
)

// The tunnel's fixed values.
const (
	MTU = 1280
	// TunnelPort is where the client reaches the host inside the tunnel, whatever port the
	// host listens on outside it.
	TunnelPort = 47800
	// DefaultHostPort is the host's usual listening port.
	DefaultHostPort = 47800
	// STUNPort is the port of a STUN server given without one.
	STUNPort = 3478
	// DefaultSTUNServer is the STUN server asked when the deployment names none.
	DefaultSTUNServer = "stun.cloudflare.com"
)

var (
	// LocalAddress and RemoteAddress are the only two addresses of the tunnel's network.
	LocalAddress  = netip.AddrFrom4([4]byte{100, 127, 0, 1})
	RemoteAddress = netip.AddrFrom4([4]byte{100, 127, 0, 2})
)

var (
	errConfig               = errors.New("invalid peer configuration")
	errKey                  = errors.New("invalid peer key")
	errEndpoint             = errors.New("invalid endpoint")
	errStartup              = errors.New("tunnel startup failed")
	errCandidate            = errors.New("invalid candidate")
	errCandidateUnavailable = errors.New("candidate unavailable")
	errNoListener           = errors.New("no tunnel listener")
	errClosed               = errors.New("peer closed")
)

// Options are the deployment's settings around the fixed values.
type Options struct {
	// HostPort is the port the host listens on at 127.0.0.1; 0 means DefaultHostPort.
	HostPort uint16
	// STUNServer is "name", "address", "name:port" or "address:port" ("[v6]:port"); without
	// a port STUNPort is used. Empty: no discovery.
	STUNServer string
}

// Peer is one running tunnel.
type Peer struct {
	device       *device.Device
	trustedKey   string // the client's public key, 64 lower-case hex digits
	candidateSet bool   // guarded by mu
	bind         *ambrinebind.Bind
	stack        *stack.Stack
	address      netip.Addr

	mu        sync.Mutex
	closed    bool                  // guarded by mu; set once by Close
	listeners []net.Listener        // guarded by mu
	streams   map[net.Conn]struct{} // guarded by mu; tunnel side and host side

	options Options
}

// allowed tells the tunnel's two addresses from every other.
func allowed(a netip.Addr) bool {
	return a == LocalAddress || a == RemoteAddress
}

func allZero(b []byte) bool {
	for _, c := range b {
		if c != 0 {
			return false
		}
	}
	return true
}

// Start brings up the interface with `trustedKey` as its only peer. `endpoint` may be nil:
// the client then reaches us first, and its handshake tells the device where it is.
func Start(privateKey, trustedKey []byte, local netip.Addr, listenPort uint16, remote netip.Addr,
	endpoint *netip.AddrPort, options Options) (*Peer, error) {
	if len(privateKey) != 32 || len(trustedKey) != 32 || local == remote || !allowed(local) || !allowed(remote) {
		return nil, errConfig
	}
	if allZero(trustedKey) {
		return nil, errKey
	}
	if endpoint != nil {
		a := endpoint.Addr()
		if !a.IsValid() || endpoint.Port() == 0 || a.IsUnspecified() || a.IsMulticast() {
			return nil, errEndpoint
		}
	}

	tunDevice, netStack, err := netstack.New(local, MTU)
	if err != nil {
		return nil, errStartup
	}
	bind := ambrinebind.New(ambrinebind.NewUDP())
	dev := device.NewDevice(tunDevice, bind, device.NewLogger(device.LogLevelSilent, ""))

	p := &Peer{
		device:     dev,
		trustedKey: hex.EncodeToString(trustedKey),
		bind:       bind,
		stack:      netStack,
		address:    local,
		streams:    make(map[net.Conn]struct{}),
		options:    options,
	}
	config := fmt.Sprintf("private_key=%s\nlisten_port=%d\nreplace_peers=true\npublic_key=%s\nallowed_ip=%s/32\npersistent_keepalive_interval=25\n",
		hex.EncodeToString(privateKey), listenPort, p.trustedKey, remote)
	if endpoint != nil {
		config += "endpoint=" + endpoint.String() + "\n"
	}
	if err := dev.IpcSet(config); err != nil {
		dev.Close()
		return nil, errStartup
	}
	if err := dev.Up(); err != nil {
		dev.Close()
		return nil, errStartup
	}
	return p, nil
}

// validCandidate is the rule for the client's public endpoint: a global unicast address
// outside the private, loopback and link-local ranges (an IPv4-mapped address judged as
// IPv4), with a port. Anything else would aim the tunnel's packets into the host's own
// networks.
func validCandidate(ep netip.AddrPort) bool {
	a := ep.Addr().Unmap()
	return a.IsValid() && ep.Port() != 0 && a.Zone() == "" && a.IsGlobalUnicast() &&
		!a.IsPrivate() && !a.IsLoopback() && !a.IsLinkLocalUnicast()
}

// SetCandidate applies the client's public endpoint, once. The one-second keep-alive then
// punches and holds the NAT path.
func (p *Peer) SetCandidate(endpoint netip.AddrPort) error {
	if !validCandidate(endpoint) {
		return errCandidate
	}
	p.mu.Lock()
	defer p.mu.Unlock()
	if p.closed || p.candidateSet {
		return errCandidateUnavailable
	}
	config := fmt.Sprintf("public_key=%s\nupdate_only=true\nendpoint=%s\npersistent_keepalive_interval=1\n",
		p.trustedKey, endpoint)
	if err := p.device.IpcSet(config); err != nil {
		return err
	}
	p.candidateSet = true
	return nil
}

// stunServer resolves the configured server to one address and port.
func stunServer(ctx context.Context, setting string) (netip.AddrPort, error) {
	if setting == "" {
		return netip.AddrPort{}, errors.New("no STUN server")
	}
	host, port := setting, strconv.Itoa(STUNPort)
	if h, p, err := net.SplitHostPort(setting); err == nil {
		host, port = h, p
	} else if strings.HasPrefix(setting, "[") && strings.HasSuffix(setting, "]") {
		host = setting[1 : len(setting)-1]
	}
	n, err := strconv.ParseUint(port, 10, 16)
	if err != nil || n == 0 {
		return netip.AddrPort{}, errors.New("invalid STUN port")
	}
	if a, err := netip.ParseAddr(host); err == nil {
		return netip.AddrPortFrom(a, uint16(n)), nil
	}
	addrs, err := net.DefaultResolver.LookupNetIP(ctx, "ip", host)
	if err != nil {
		return netip.AddrPort{}, err
	}
	// IPv4 first: behind a NAT it is the family whose public mapping matters.
	for _, a := range addrs {
		if a.Unmap().Is4() {
			return netip.AddrPortFrom(a.Unmap(), uint16(n)), nil
		}
	}
	if len(addrs) == 0 {
		return netip.AddrPort{}, errors.New("no STUN server address")
	}
	return netip.AddrPortFrom(addrs[0], uint16(n)), nil
}

// Discover asks the rendezvous bind for this side's public endpoint through the configured
// STUN server, from the tunnel's own socket.
func (p *Peer) Discover(ctx context.Context) (netip.AddrPort, error) {
	server, err := stunServer(ctx, p.options.STUNServer)
	if err != nil {
		return netip.AddrPort{}, err
	}
	return p.bind.Discover(ctx, server)
}

// ListenPort is the UDP port the device listens on.
func (p *Peer) ListenPort() (uint16, error) {
	config, err := p.device.IpcGet()
	if err != nil {
		return 0, errNoListener
	}
	return listenPortOf(config)
}

func listenPortOf(config string) (uint16, error) {
	for _, line := range strings.Split(config, "\n") {
		if !strings.HasPrefix(line, "listen_port=") {
			continue
		}
		value := strings.TrimPrefix(line, "listen_port=")
		if n, err := strconv.ParseUint(value, 10, 16); err == nil && n >= 1 {
			return uint16(n), nil
		}
	}
	return 0, errNoListener
}

// ListenRemote opens the tunnel listener at the local tunnel address, port TunnelPort.
func (p *Peer) ListenRemote() (net.Listener, error) {
	l, err := gonet.ListenTCP(p.stack, tcpip.FullAddress{
		Addr: tcpip.Address(p.address.AsSlice()),
		Port: TunnelPort,
	}, ipv4.ProtocolNumber)
	if err != nil {
		return nil, err
	}
	p.mu.Lock()
	defer p.mu.Unlock()
	if p.closed {
		l.Close()
		return nil, errClosed
	}
	p.listeners = append(p.listeners, l)
	return l, nil
}

// track adds c to the live connections; once the peer is closed it closes c instead.
func (p *Peer) track(c net.Conn) bool {
	p.mu.Lock()
	if p.closed {
		p.mu.Unlock()
		c.Close()
		return false
	}
	p.streams[c] = struct{}{}
	p.mu.Unlock()
	return true
}

// untrack closes c and forgets it.
func (p *Peer) untrack(c net.Conn) {
	c.Close()
	p.mu.Lock()
	delete(p.streams, c)
	p.mu.Unlock()
}

// Close shuts the tunnel down: listeners, then connections, then the device. Idempotent.
func (p *Peer) Close() {
	p.mu.Lock()
	if p.closed {
		p.mu.Unlock()
		return
	}
	p.closed = true
	listeners := p.listeners
	p.listeners = nil
	streams := make([]net.Conn, 0, len(p.streams))
	for c := range p.streams {
		streams = append(streams, c)
	}
	p.mu.Unlock()
	for _, l := range listeners {
		l.Close()
	}
	for _, c := range streams {
		c.Close()
	}
	p.device.Close()
}
