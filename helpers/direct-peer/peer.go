package main

import (
	"context"
	"errors"
	"fmt"
	"io"
	"net"
	"strings"
	"sync"
	"time"

	"github.com/pion/ice/v2"
	"github.com/pion/webrtc/v3"

	"pellux/helpers/direct-peer/signalling"
)

// Failures of one run; none of them is printed (main writes its one line instead).
var (
	errMissingOffer     = errors.New("missing offer")
	errInvalidOffer     = errors.New("invalid offer")
	errClosedBeforeOpen = errors.New("closed before open")
	errOpenTimeout      = errors.New("open timeout")
)

// config is everything a run depends on besides its input and output.
type config struct {
	port int
	// stun is the STUN server as host or host:port (port 3478 when left out); empty: no
	// ICE server, so only host and peer-reflexive candidates.
	stun string
	// ipv4Only limits ICE to IPv4 for an offer without a family (PELLUX_DIRECT_IPV4_ONLY=1).
	ipv4Only bool
	// loopbackOnly gathers on the loopback interface alone and resolves no mDNS names:
	// for a client on the same machine, and for tests that must stay on loopback.
	loopbackOnly bool
	openLimit    time.Duration
	connectLimit time.Duration
	// offerListen, when set, makes the run the offering side whose channel is bridged to
	// one connection on this TCP address (-offer).
	offerListen string
}

// networkTypes chooses the ICE network types for an offer's family.
func networkTypes(family string, ipv4Only bool) []webrtc.NetworkType {
	switch {
	case family == "ipv4" || (family == "" && ipv4Only):
		return []webrtc.NetworkType{webrtc.NetworkTypeUDP4}
	case family == "ipv6":
		return []webrtc.NetworkType{webrtc.NetworkTypeUDP6}
	}
	return []webrtc.NetworkType{webrtc.NetworkTypeUDP4, webrtc.NetworkTypeUDP6}
}

// stunURL forms the ICE server URL of a configured address.
func stunURL(address string) string {
	if _, _, err := net.SplitHostPort(address); err == nil {
		return "stun:" + address
	}
	if strings.Contains(address, ":") { // a bare IPv6 address
		return fmt.Sprintf("stun:[%s]:3478", address)
	}
	return "stun:" + address + ":3478"
}

// firstMid is the media identification of the offer's first media section, which the
// bundled transport's candidates belong to ("" when the offer names none).
func firstMid(sdp string) string {
	for _, line := range strings.Split(sdp, "\n") {
		line = strings.TrimRight(line, "\r")
		if strings.HasPrefix(line, "a=mid:") {
			return strings.TrimPrefix(line, "a=mid:")
		}
	}
	return ""
}

// newPeerConnection makes the peer connection of one run: detached channels, the network
// types of the family, the STUN server when one is configured.
func newPeerConnection(cfg config, family string) (*webrtc.PeerConnection, error) {
	var settings webrtc.SettingEngine
	settings.DetachDataChannels()
	settings.SetNetworkTypes(networkTypes(family, cfg.ipv4Only))
	if cfg.loopbackOnly {
		settings.SetIncludeLoopbackCandidate(true)
		settings.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
		settings.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	}
	var iceConfig webrtc.Configuration
	if cfg.stun != "" {
		iceConfig.ICEServers = []webrtc.ICEServer{{URLs: []string{stunURL(cfg.stun)}}}
	}
	return webrtc.NewAPI(webrtc.WithSettingEngine(settings)).NewPeerConnection(iceConfig)
}

// session is one answered offer: the end that every task shares, and the open state.
type session struct {
	ctx      context.Context
	end      context.CancelFunc
	opened   chan struct{}
	openOnce sync.Once
}

func newSession(ctx context.Context, end context.CancelFunc) *session {
	return &session{ctx: ctx, end: end, opened: make(chan struct{})}
}

// wait is the end of every run: the first of the channel opening, the session ending and
// the open time limit. Once open, it waits for the session's end and reports success.
func (s *session) wait(limit time.Duration) error {
	timer := time.NewTimer(limit)
	defer timer.Stop()
	select {
	case <-s.opened:
		<-s.ctx.Done()
		return nil
	case <-s.ctx.Done():
		select {
		case <-s.opened:
			return nil
		default:
			return errClosedBeforeOpen
		}
	case <-timer.C:
		select {
		case <-s.opened: // opened just as the time ran out
			<-s.ctx.Done()
			return nil
		default:
			return errOpenTimeout
		}
	}
}

func (s *session) markOpened() { s.openOnce.Do(func() { close(s.opened) }) }

// run answers one offer read from in, writes the answer and local candidates to out,
// and bridges the accepted channel to the host until the session ends. Nil means the
// channel had opened.
func run(cfg config, in io.Reader, out io.Writer) error {
	// The open limit counts from the start: an offer that never comes ends the run too.
	deadline := time.Now().Add(cfg.openLimit)
	lines := signalling.NewLineReader(in, signalling.MaxInputLine)
	first, err := firstLine(lines, deadline)
	if err != nil {
		switch {
		case errors.Is(err, signalling.ErrLineTooLong):
			return errInvalidOffer
		case errors.Is(err, errOpenTimeout):
			return err
		}
		return errMissingOffer
	}
	offer, ok := signalling.Parse(first)
	if !ok || !offer.Valid() || offer.Kind != "offer" {
		return errInvalidOffer
	}

	pc, err := newPeerConnection(cfg, offer.Family)
	if err != nil {
		return err
	}
	defer pc.Close()

	ctx, end := context.WithCancel(context.Background())
	defer end()
	s := newSession(ctx, end)
	gate := &candidateGate{out: &output{w: out}}
	mid := firstMid(offer.SDP)

	pc.OnICECandidate(localCandidates(gate, offer.Session, mid, end))
	var channels channelGate
	pc.OnDataChannel(func(dc *webrtc.DataChannel) {
		if !channels.admit(acceptableChannel(dc.Label(), dc.Ordered(), dc.MaxRetransmits(), dc.MaxPacketLifeTime())) {
			// The stack announces a channel before it joins it to its SCTP stream, and a
			// close in this handler would not reach the client; closing at open does.
			dc.OnOpen(func() { dc.Close() })
			return
		}
		// The stack calls the open handler on its own task: the bridge runs on one of ours.
		dc.OnOpen(func() {
			go s.bridge(dc, func() (net.Conn, error) {
				return net.DialTimeout("tcp", fmt.Sprintf("127.0.0.1:%d", cfg.port), cfg.connectLimit)
			})
		})
	})
	pc.OnConnectionStateChange(func(state webrtc.PeerConnectionState) {
		if state == webrtc.PeerConnectionStateFailed || state == webrtc.PeerConnectionStateClosed {
			end()
		}
	})

	if err := pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeOffer, SDP: offer.SDP}); err != nil {
		return err
	}
	answer, err := pc.CreateAnswer(nil)
	if err != nil {
		return err
	}
	if err := pc.SetLocalDescription(answer); err != nil {
		return err
	}
	if err := gate.answer(signal{Session: offer.Session, Kind: "answer", SDP: answer.SDP}); err != nil {
		end()
	}

	go readRemoteCandidates(lines, offer.Session, pc, end)
	return s.wait(time.Until(deadline))
}

// firstLine reads the first input line, or gives errOpenTimeout once deadline passes.
func firstLine(lines *signalling.LineReader, deadline time.Time) ([]byte, error) {
	type result struct {
		line []byte
		err  error
	}
	got := make(chan result, 1)
	go func() {
		line, err := lines.Next()
		got <- result{line, err}
	}()
	timer := time.NewTimer(time.Until(deadline))
	defer timer.Stop()
	select {
	case r := <-got:
		return r.line, r.err
	case <-timer.C:
		return nil, errOpenTimeout
	}
}

// localCandidates passes each gathered candidate through the gate as a signal of the
// session; a failed write ends the session.
func localCandidates(gate *candidateGate, session, mid string, end context.CancelFunc) func(*webrtc.ICECandidate) {
	return func(c *webrtc.ICECandidate) {
		if c == nil {
			return
		}
		init := c.ToJSON()
		line := uint16(0)
		if init.SDPMLineIndex != nil {
			line = *init.SDPMLineIndex
		}
		m := mid
		local := signal{Session: session, Kind: "candidate", SDP: init.Candidate, Mid: &m, Line: &line}
		if !local.Valid() {
			return
		}
		if err := gate.local(local); err != nil {
			end()
		}
	}
}

// readRemoteCandidates adds the client's candidates until input ends or breaks a rule;
// either ends the session, so closing standard input ends an open session too.
func readRemoteCandidates(lines *signalling.LineReader, session string, pc *webrtc.PeerConnection, end context.CancelFunc) {
	defer end()
	remote := remoteCandidates{session: session}
	for {
		line, err := lines.Next()
		if err != nil {
			return
		}
		c, ok := remote.accept(line)
		if !ok {
			return
		}
		if err := pc.AddICECandidate(webrtc.ICECandidateInit{Candidate: c.SDP, SDPMid: c.Mid, SDPMLineIndex: c.Line}); err != nil {
			return
		}
	}
}

// bridge runs once the channel is open: the TCP connection from connect, then the two
// copy directions; any of them ending ends the session.
func (s *session) bridge(dc *webrtc.DataChannel, connect func() (net.Conn, error)) {
	raw, err := dc.Detach()
	if err != nil {
		s.end()
		return
	}
	conn, err := connect()
	if err != nil {
		raw.Close()
		s.end()
		return
	}
	if tcp, ok := conn.(*net.TCPConn); ok {
		tcp.SetNoDelay(true)
	}
	s.markOpened()
	go func() {
		<-s.ctx.Done()
		conn.Close()
		raw.Close()
	}()
	go func() {
		copyToHost(raw, conn)
		s.end()
	}()
	go func() {
		copyToChannel(s.ctx, conn, bufferedChannel{raw, dc})
		s.end()
	}()
}

// bufferedChannel writes through the detached stream and reads the buffered amount from
// the channel it came from.
type bufferedChannel struct {
	io.Writer
	dc *webrtc.DataChannel
}

func (b bufferedChannel) BufferedAmount() uint64 { return b.dc.BufferedAmount() }
