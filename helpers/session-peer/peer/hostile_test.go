package peer

import (
	"crypto/rand"
	"encoding/binary"
	"net"
	"sync"
	"sync/atomic"
	"testing"

	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/adapters/gonet"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv4"
)

// Random datagrams and a flood of STUN-looking packets at the tunnel's UDP port neither stop
// the tunnel nor leave anything behind in the bind.
func TestGarbageAndSTUNFloodsAtTheTunnelPort(t *testing.T) {
	tn := newTunnel(t, echo)
	roundTrip(t, tn.dial(t), "before")
	port, err := tn.server.ListenPort()
	if err != nil {
		t.Fatal(err)
	}
	c, err := net.DialUDP("udp4", nil, &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1), Port: int(port)})
	if err != nil {
		t.Fatal(err)
	}
	defer c.Close()
	packet := make([]byte, 1200)
	for i := 0; i < 3000; i++ {
		n := 1 + i%len(packet)
		rand.Read(packet[:n])
		if i%2 == 1 && n >= 20 {
			// A STUN Binding success with a random transaction ID: swallowed by the filter.
			packet[0], packet[1] = 0x01, 0x01
			binary.BigEndian.PutUint16(packet[2:], 0)
			binary.BigEndian.PutUint32(packet[4:], 0x2112A442)
			n = 20
		}
		c.Write(packet[:n])
	}
	roundTrip(t, tn.dial(t), "after the flood")
}

// 10,000 connection attempts inside the tunnel: at no time does the peer hold more than its
// Slots forwards (a tunnel side and a host side each), and the tunnel serves the next
// connection normally.
func TestTenThousandConnectionAttempts(t *testing.T) {
	tn := newTunnel(t, echo)
	var most atomic.Int32
	sampling := make(chan struct{})
	sampled := make(chan struct{})
	go func() {
		defer close(sampled)
		for {
			select {
			case <-sampling:
				return
			default:
			}
			tn.server.mu.Lock()
			n := int32(len(tn.server.streams))
			tn.server.mu.Unlock()
			if n > most.Load() {
				most.Store(n)
			}
		}
	}()
	target := tcpip.FullAddress{Addr: tcpip.Address(LocalAddress.AsSlice()), Port: TunnelPort}
	const attempts, workers = 10000, 32
	var wg sync.WaitGroup
	var dialled atomic.Int32
	for w := 0; w < workers; w++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for i := 0; i < attempts/workers; i++ {
				c, err := gonet.DialTCP(tn.client.stack, target, ipv4.ProtocolNumber)
				if err != nil {
					continue
				}
				dialled.Add(1)
				c.Close()
			}
		}()
	}
	wg.Wait()
	close(sampling)
	<-sampled
	if most.Load() > 2*Slots {
		t.Fatalf("the peer held %d connections at once", most.Load())
	}
	if dialled.Load() == 0 {
		t.Fatal("no attempt got through the tunnel")
	}
	roundTrip(t, tn.dial(t), "after the attempts")
}
