package peer

import (
	"context"
	"net"
	"strconv"
	"sync"
	"time"
)

// Forwarding limits: a tunnelled client gets at most Slots connections to the host at a time,
// each dial to the host may take DialLimit, and each direction copies through its own buffer.
const (
	Slots      = 4
	DialLimit  = 3 * time.Second
	CopyBuffer = 32768
)

// DialFunc connects to the host.
type DialFunc func(ctx context.Context) (net.Conn, error)

// HostDialer dials the host's listener at 127.0.0.1:port over IPv4 TCP within DialLimit.
func HostDialer(port uint16) DialFunc {
	target := net.JoinHostPort("127.0.0.1", strconv.Itoa(int(port)))
	return func(ctx context.Context) (net.Conn, error) {
		d := net.Dialer{Timeout: DialLimit}
		return d.DialContext(ctx, "tcp4", target)
	}
}

// HostPort is the host port the options name.
func (p *Peer) HostPort() uint16 {
	if p.options.HostPort == 0 {
		return DefaultHostPort
	}
	return p.options.HostPort
}

// ServeRemoteReady opens the tunnel listener, calls ready once it listens, and forwards every
// accepted connection to dial's target until ctx ends or accepting fails. It closes the peer
// before it returns and gives the accept error.
func (p *Peer) ServeRemoteReady(ctx context.Context, dial DialFunc, ready func()) error {
	ctx, cancel := context.WithCancel(ctx)
	defer cancel()
	listener, err := p.ListenRemote()
	if err != nil {
		return err
	}
	ready()

	// Closing the peer closes the listener, which ends the accept loop below.
	go func() {
		<-ctx.Done()
		p.Close()
	}()

	slots := make(chan struct{}, Slots)
	var workers sync.WaitGroup
	for {
		c, err := listener.Accept()
		if err != nil {
			cancel()
			p.Close()
			workers.Wait()
			return err
		}
		select {
		case slots <- struct{}{}:
		default:
			// All slots busy: refuse at once rather than queue, so a flood of connection
			// attempts inside the tunnel holds no more than Slots host connections.
			c.Close()
			continue
		}
		if !p.track(c) {
			<-slots
			continue
		}
		workers.Add(1)
		go func() {
			defer workers.Done()
			defer func() { <-slots }()
			p.forward(ctx, c, dial)
		}()
	}
}

// forward bridges one tunnelled connection to the host until either direction ends.
func (p *Peer) forward(ctx context.Context, tunnel net.Conn, dial DialFunc) {
	host, err := dial(ctx)
	if err != nil {
		p.untrack(tunnel)
		return
	}
	if !p.track(host) {
		p.untrack(tunnel)
		return
	}
	// Either direction ending ends the bridge (the session protocol has no half-close):
	// whichever copy stops first closes both connections, which stops the other.
	closeBoth := func() {
		tunnel.Close()
		host.Close()
	}
	other := make(chan struct{})
	go func() {
		defer close(other)
		copyStream(host, tunnel)
		closeBoth()
	}()
	copyStream(tunnel, host)
	closeBoth()
	<-other
	p.untrack(tunnel)
	p.untrack(host)
}

// copyStream copies through a buffer of its own. io.CopyBuffer would hand the work to
// ReadFrom/WriteTo where a side has them, and with them to other buffer sizes.
func copyStream(dst, src net.Conn) {
	buf := make([]byte, CopyBuffer)
	for {
		n, err := src.Read(buf)
		if n > 0 {
			if _, werr := dst.Write(buf[:n]); werr != nil {
				return
			}
		}
		if err != nil {
			return
		}
	}
}
