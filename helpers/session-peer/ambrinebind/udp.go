package ambrinebind

import (
	"errors"
	"net"
	"net/netip"
	"sync"
	"syscall"

	"golang.zx2c4.com/wireguard/conn"
)

// SocketBuffer is the receive and send buffer asked for on each UDP socket. With the kernel's
// default (about 208 KiB on Linux) the socket overflows at tunnel speed and TCP inside the
// tunnel stalls on the losses; Linux caps the request at net.core.rmem_max / wmem_max.
const SocketBuffer = 4 << 20

// UDP is the standard UDP transport: one IPv4 and one IPv6 socket on the same port, with
// large socket buffers. wireguard-go's own StdNetBind gives no access to its sockets, so it
// cannot set them. Endpoints are conn.StdNetEndpoint values, as with StdNetBind.
type UDP struct {
	mu   sync.Mutex
	ipv4 *net.UDPConn // guarded by mu
	ipv6 *net.UDPConn // guarded by mu
}

var _ conn.Bind = (*UDP)(nil)

// NewUDP gives a closed transport; the device opens it.
func NewUDP() *UDP { return &UDP{} }

func listenUDP(network string, port int) (*net.UDPConn, int, error) {
	c, err := net.ListenUDP(network, &net.UDPAddr{Port: port})
	if err != nil {
		return nil, 0, err
	}
	// Best effort: a smaller buffer only costs speed.
	_ = c.SetReadBuffer(SocketBuffer)
	_ = c.SetWriteBuffer(SocketBuffer)
	return c, c.LocalAddr().(*net.UDPAddr).Port, nil
}

// Open listens on `port` (0: any free port) for IPv4 and, where the system has it, IPv6.
func (u *UDP) Open(port uint16) ([]conn.ReceiveFunc, uint16, error) {
	u.mu.Lock()
	defer u.mu.Unlock()
	if u.ipv4 != nil || u.ipv6 != nil {
		return nil, 0, conn.ErrBindAlreadyOpen
	}
	for tries := 0; ; tries++ {
		ipv4, actual, err := listenUDP("udp4", int(port))
		if err != nil && !errors.Is(err, syscall.EAFNOSUPPORT) {
			return nil, 0, err
		}
		if ipv4 == nil {
			actual = int(port)
		}
		ipv6, _, err := listenUDP("udp6", actual)
		if port == 0 && errors.Is(err, syscall.EADDRINUSE) && tries < 100 {
			if ipv4 != nil {
				ipv4.Close()
			}
			continue
		}
		if err != nil && !errors.Is(err, syscall.EAFNOSUPPORT) {
			if ipv4 != nil {
				ipv4.Close()
			}
			return nil, 0, err
		}
		var fns []conn.ReceiveFunc
		if ipv4 != nil {
			u.ipv4 = ipv4
			fns = append(fns, receiveFrom(ipv4, true))
		}
		if ipv6 != nil {
			u.ipv6 = ipv6
			fns = append(fns, receiveFrom(ipv6, false))
			if ipv4 == nil {
				actual = ipv6.LocalAddr().(*net.UDPAddr).Port
			}
		}
		if len(fns) == 0 {
			return nil, 0, syscall.EAFNOSUPPORT
		}
		return fns, uint16(actual), nil
	}
}

func receiveFrom(c *net.UDPConn, v4 bool) conn.ReceiveFunc {
	return func(b []byte) (int, conn.Endpoint, error) {
		n, from, err := c.ReadFromUDP(b)
		if from == nil {
			return n, nil, err
		}
		if v4 {
			from.IP = from.IP.To4()
		}
		return n, (*conn.StdNetEndpoint)(from), err
	}
}

// Close closes both sockets; their receive functions then fail with net.ErrClosed.
func (u *UDP) Close() error {
	u.mu.Lock()
	defer u.mu.Unlock()
	var err4, err6 error
	if u.ipv4 != nil {
		err4 = u.ipv4.Close()
		u.ipv4 = nil
	}
	if u.ipv6 != nil {
		err6 = u.ipv6.Close()
		u.ipv6 = nil
	}
	if err4 != nil {
		return err4
	}
	return err6
}

// SetMark is not needed without a system route table to steer.
func (u *UDP) SetMark(uint32) error { return nil }

// ParseEndpoint takes "address:port" ("[address]:port" for IPv6).
func (u *UDP) ParseEndpoint(s string) (conn.Endpoint, error) {
	ap, err := netip.ParseAddrPort(s)
	if err != nil {
		return nil, err
	}
	return (*conn.StdNetEndpoint)(net.UDPAddrFromAddrPort(ap)), nil
}

// Send writes one datagram; an IPv4 (or IPv4-mapped) destination leaves from the IPv4 socket.
func (u *UDP) Send(b []byte, ep conn.Endpoint) error {
	to, ok := ep.(*conn.StdNetEndpoint)
	if !ok {
		return conn.ErrWrongEndpointType
	}
	addr := (*net.UDPAddr)(to)
	u.mu.Lock()
	c := u.ipv6
	if addr.IP.To4() != nil {
		c = u.ipv4
	}
	u.mu.Unlock()
	if c == nil {
		return syscall.EAFNOSUPPORT
	}
	if ip4 := addr.IP.To4(); ip4 != nil && len(addr.IP) != 4 {
		addr = &net.UDPAddr{IP: ip4, Port: addr.Port}
	}
	_, err := c.WriteToUDP(b, addr)
	return err
}
