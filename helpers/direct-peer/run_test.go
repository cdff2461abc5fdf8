package main

import (
	"bufio"
	"bytes"
	"errors"
	"io"
	"net"
	"strings"
	"sync"
	"testing"
	"time"

	"github.com/pion/ice/v2"
	"github.com/pion/webrtc/v3"

	"pellux/helpers/direct-peer/signalling"
)

// peerRun is one run of the program against an in-process pion offerer, everything on
// loopback: the offer and the offerer's candidates go to the program's input, its answer
// and candidates come back from its output.
type peerRun struct {
	t        *testing.T
	offerer  *webrtc.PeerConnection
	stdin    *io.PipeWriter
	inMu     sync.Mutex
	done     chan error
	answered chan struct{}
	// ended is set when the test's own body has returned: the output reader may still be
	// applying a late candidate to an offerer the clean-up is closing, and an error
	// reported after the test has completed panics the whole test binary.
	reportMu sync.Mutex
	ended    bool
}

func loopbackAPI() *webrtc.API {
	var s webrtc.SettingEngine
	s.SetIncludeLoopbackCandidate(true)
	s.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
	s.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	s.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
	s.DetachDataChannels()
	return webrtc.NewAPI(webrtc.WithSettingEngine(s))
}

func testConfig(port int) config {
	return config{port: port, loopbackOnly: true, openLimit: 10 * time.Second, connectLimit: tcpConnectTimeLimit}
}

// startRun opens the channels that makeChannels creates on the offerer and starts run.
func startRun(t *testing.T, cfg config, makeChannels func(pc *webrtc.PeerConnection)) *peerRun {
	t.Helper()
	offerer, err := loopbackAPI().NewPeerConnection(webrtc.Configuration{})
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { offerer.Close() })
	makeChannels(offerer)
	inR, inW := io.Pipe()
	outR, outW := io.Pipe()
	r := &peerRun{t: t, offerer: offerer, stdin: inW, done: make(chan error, 1), answered: make(chan struct{})}
	go func() {
		err := run(cfg, inR, outW)
		outW.Close()
		r.done <- err
	}()
	t.Cleanup(func() { inW.Close() })

	offer, err := offerer.CreateOffer(nil)
	if err != nil {
		t.Fatal(err)
	}
	r.writeLine(signal{Session: testSession, Kind: "offer", SDP: offer.SDP})
	offerer.OnICECandidate(func(c *webrtc.ICECandidate) {
		if c == nil {
			return
		}
		init := c.ToJSON()
		r.writeLine(signal{Session: testSession, Kind: "candidate", SDP: init.Candidate, Mid: init.SDPMid, Line: init.SDPMLineIndex})
	})
	if err := offerer.SetLocalDescription(offer); err != nil {
		t.Fatal(err)
	}
	go r.readOutput(bufio.NewReader(outR))
	// Registered last, so it runs before every other clean-up of the run.
	t.Cleanup(func() {
		r.reportMu.Lock()
		r.ended = true
		r.reportMu.Unlock()
	})
	return r
}

// errorf reports a fault the output reader saw while the test was still running.
func (r *peerRun) errorf(format string, args ...any) {
	r.reportMu.Lock()
	defer r.reportMu.Unlock()
	if !r.ended {
		r.t.Errorf(format, args...)
	}
}

func (r *peerRun) writeLine(s signal) {
	var b bytes.Buffer
	(&output{w: &b}).writeSignal(s)
	r.writeRaw(b.String())
}

func (r *peerRun) writeRaw(text string) {
	r.inMu.Lock()
	defer r.inMu.Unlock()
	r.stdin.Write([]byte(text))
}

// readOutput applies the answer and the candidates; the first line must be the answer.
func (r *peerRun) readOutput(out *bufio.Reader) {
	first := true
	for {
		line, err := out.ReadBytes('\n')
		if err != nil {
			return
		}
		s, ok := signalling.Parse(line)
		if !ok || !s.Valid() || s.Session != testSession {
			r.errorf("output line %q is not a valid signal of the session", line)
			return
		}
		if first {
			if s.Kind != "answer" {
				r.errorf("first output line is a %q, want the answer", s.Kind)
				return
			}
			if err := r.offerer.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: s.SDP}); err != nil {
				r.errorf("answer refused: %v", err)
			}
			first = false
			close(r.answered)
			continue
		}
		if s.Kind != "candidate" {
			r.errorf("output line of kind %q after the answer", s.Kind)
			return
		}
		if err := r.offerer.AddICECandidate(webrtc.ICECandidateInit{Candidate: s.SDP, SDPMid: s.Mid, SDPMLineIndex: s.Line}); err != nil {
			r.errorf("candidate refused: %v", err)
		}
	}
}

func (r *peerRun) result(limit time.Duration) error {
	r.t.Helper()
	select {
	case err := <-r.done:
		return err
	case <-time.After(limit):
		r.t.Fatal("the program did not end")
		return nil
	}
}

// hostListener accepts connections on loopback, as the host's listener does.
func hostListener(t testing.TB) (net.Listener, chan net.Conn) {
	t.Helper()
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { l.Close() })
	conns := make(chan net.Conn, 4)
	go func() {
		for {
			c, err := l.Accept()
			if err != nil {
				return
			}
			t.Cleanup(func() { c.Close() })
			conns <- c
		}
	}()
	return l, conns
}

func portOf(l net.Listener) int { return l.Addr().(*net.TCPAddr).Port }

// watchChannel reports when the offerer's channel opens and when the program has closed
// it. A detached channel runs no read loop of its own, so the close is seen by reading.
func watchChannel(dc *webrtc.DataChannel) (opened, closed chan struct{}) {
	opened, closed = make(chan struct{}), make(chan struct{})
	dc.OnOpen(func() { close(opened) })
	go func() {
		<-opened
		raw, err := dc.Detach()
		if err != nil {
			return
		}
		buf := make([]byte, channelReadSize)
		for {
			if _, err := raw.Read(buf); err != nil {
				close(closed)
				return
			}
		}
	}()
	return opened, closed
}

func TestBridgesTheChannelToTheHostAndEndsWithItsInput(t *testing.T) {
	l, conns := hostListener(t)
	var dc *webrtc.DataChannel
	r := startRun(t, testConfig(portOf(l)), func(pc *webrtc.PeerConnection) {
		var err error
		if dc, err = pc.CreateDataChannel(channelLabel, nil); err != nil {
			t.Fatal(err)
		}
	})
	opened := make(chan struct{})
	dc.OnOpen(func() { close(opened) })
	<-opened
	raw, err := dc.Detach()
	if err != nil {
		t.Fatal(err)
	}
	var host net.Conn
	select {
	case host = <-conns:
	case <-time.After(5 * time.Second):
		t.Fatal("no connection to the host listener")
	}

	// Client to host: messages arrive as one byte stream.
	want := bytes.Repeat([]byte("client->host "), 10000)
	go func() {
		for rest := want; len(rest) > 0; {
			n := 60000
			if n > len(rest) {
				n = len(rest)
			}
			raw.Write(rest[:n])
			rest = rest[n:]
		}
	}()
	got := make([]byte, len(want))
	if _, err := io.ReadFull(host, got); err != nil || !bytes.Equal(got, want) {
		t.Fatalf("host got %d bytes unchanged=%v, err %v", len(got), bytes.Equal(got, want), err)
	}
	// Host to client.
	back := bytes.Repeat([]byte("host->client "), 10000)
	go host.Write(back)
	var received bytes.Buffer
	buf := make([]byte, channelReadSize)
	for received.Len() < len(back) {
		n, err := raw.Read(buf)
		if err != nil {
			t.Fatalf("channel read after %d bytes: %v", received.Len(), err)
		}
		received.Write(buf[:n])
	}
	if !bytes.Equal(received.Bytes(), back) {
		t.Fatal("the client did not get the host's bytes unchanged")
	}

	// Closing standard input ends the open session, with success, and the host sees the end.
	r.stdin.Close()
	if err := r.result(10 * time.Second); err != nil {
		t.Fatalf("an opened session ended with %v, want success", err)
	}
	host.SetReadDeadline(time.Now().Add(5 * time.Second))
	if _, err := host.Read(buf); err == nil {
		t.Error("the host connection stayed open after the session ended")
	}
}

func TestOnlyOneProperChannelIsAccepted(t *testing.T) {
	unordered, zero, life := false, uint16(0), uint16(1000)
	type made struct {
		name     string
		dc       *webrtc.DataChannel
		accepted bool
	}
	cases := []struct {
		name string
		init *webrtc.DataChannelInit
		lbl  string
		want bool
	}{
		{"another label", nil, "chat", false},
		{"unordered", &webrtc.DataChannelInit{Ordered: &unordered}, channelLabel, false},
		{"retransmit limit", &webrtc.DataChannelInit{MaxRetransmits: &zero}, channelLabel, false},
		{"packet lifetime", &webrtc.DataChannelInit{MaxPacketLifeTime: &life}, channelLabel, false},
		{"the first proper channel", nil, channelLabel, true},
		{"a second proper channel", nil, channelLabel, false},
	}
	l, conns := hostListener(t)
	var channels []made
	r := startRun(t, testConfig(portOf(l)), func(pc *webrtc.PeerConnection) {
		for _, c := range cases {
			dc, err := pc.CreateDataChannel(c.lbl, c.init)
			if err != nil {
				t.Fatal(err)
			}
			channels = append(channels, made{c.name, dc, c.want})
		}
	})
	type watched struct{ opened, closed chan struct{} }
	var watches []watched
	for _, m := range channels {
		opened, closed := watchChannel(m.dc)
		watches = append(watches, watched{opened, closed})
	}
	for i, m := range channels {
		opened, closed := watches[i].opened, watches[i].closed
		if m.accepted {
			select {
			case <-opened:
			case <-time.After(10 * time.Second):
				t.Fatalf("%s did not open", m.name)
			}
			continue
		}
		select {
		case <-closed:
		case <-time.After(10 * time.Second):
			t.Errorf("%s was not closed", m.name)
		}
	}
	select {
	case <-conns:
	case <-time.After(5 * time.Second):
		t.Fatal("the accepted channel was not bridged")
	}
	select {
	case <-conns:
		t.Error("a second host connection was made")
	case <-time.After(300 * time.Millisecond):
	}
	r.stdin.Close()
	if err := r.result(10 * time.Second); err != nil {
		t.Fatalf("ended with %v", err)
	}
}

func TestFailuresBeforeTheChannelOpens(t *testing.T) {
	refusing, _ := net.Listen("tcp", "127.0.0.1:0")
	refusedPort := portOf(refusing)
	refusing.Close()
	other := candidateN(1)
	other.Session = "00000000-0000-0000-0000-000000000000"
	line16 := candidateN(1)
	line16.Line = u16(16)
	var many strings.Builder
	for i := 1; i <= 65; i++ {
		(&output{w: &many}).writeSignal(candidateN(i))
	}
	cases := []struct {
		name  string
		label string
		port  int
		limit time.Duration
		after string // raw lines written once the answer is out
		want  error
	}{
		{"a host listener that refuses", channelLabel, refusedPort, 10 * time.Second, "", errClosedBeforeOpen},
		{"only an improper channel", "chat", 0, 1500 * time.Millisecond, "", errOpenTimeout},
		{"a candidate of another session", "chat", 0, 10 * time.Second, lineOf(other), errClosedBeforeOpen},
		{"a candidate of kind answer", "chat", 0, 10 * time.Second,
			lineOf(signal{Session: testSession, Kind: "answer", SDP: testSDP}), errClosedBeforeOpen},
		{"a candidate with line 16", "chat", 0, 10 * time.Second, lineOf(line16), errClosedBeforeOpen},
		{"a 65th candidate", "chat", 0, 10 * time.Second, many.String(), errClosedBeforeOpen},
		{"a line beyond 73,728 bytes", "chat", 0, 10 * time.Second, strings.Repeat("x", signalling.MaxInputLine) + "\n", errClosedBeforeOpen},
		{"the end of input", "chat", 0, 10 * time.Second, "\x00close", errClosedBeforeOpen},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			port := c.port
			if port == 0 {
				l, _ := hostListener(t)
				port = portOf(l)
			}
			cfg := testConfig(port)
			cfg.openLimit = c.limit
			r := startRun(t, cfg, func(pc *webrtc.PeerConnection) {
				if _, err := pc.CreateDataChannel(c.label, nil); err != nil {
					t.Fatal(err)
				}
			})
			if c.after != "" {
				<-r.answered
				if c.after == "\x00close" {
					r.stdin.Close()
				} else {
					r.writeRaw(c.after)
				}
			}
			if err := r.result(15 * time.Second); !errors.Is(err, c.want) {
				t.Fatalf("ended with %v, want %v", err, c.want)
			}
		})
	}
}

func TestNoOfferWithinTheOpenLimit(t *testing.T) {
	in, w := io.Pipe() // input that stays open and silent
	defer w.Close()
	cfg := testConfig(1)
	cfg.openLimit = 300 * time.Millisecond
	done := make(chan error, 1)
	var out bytes.Buffer
	go func() { done <- run(cfg, in, &out) }()
	select {
	case err := <-done:
		if !errors.Is(err, errOpenTimeout) || out.Len() != 0 {
			t.Fatalf("ended with %v and output %q, want the open time-out and nothing", err, out.String())
		}
	case <-time.After(10 * time.Second):
		t.Fatal("the program kept waiting for an offer")
	}
}

func lineOf(s signal) string {
	var b strings.Builder
	(&output{w: &b}).writeSignal(s)
	return b.String()
}

func TestProgramExitAndItsOneLine(t *testing.T) {
	noEnv := func(string) string { return "" }
	offerWithout := lineOf(signal{Session: testSession, Kind: "offer", SDP: "v=0\r\na=fingerprint:sha-1 AB\r\n"})
	cases := []struct {
		name   string
		args   []string
		stdin  string
		stderr string
	}{
		{"empty standard input", nil, "", "Ambrine direct session ended\n"},
		{"an offer without a SHA-256 fingerprint", nil, offerWithout, "Ambrine direct session ended\n"},
		{"an answer in place of the offer", nil, lineOf(signal{Session: testSession, Kind: "answer", SDP: testSDP}), "Ambrine direct session ended\n"},
		{"not JSON", nil, "hello\n", "Ambrine direct session ended\n"},
		{"a first line of a megabyte", nil, strings.Repeat("{", 1<<20) + "\n", "Ambrine direct session ended\n"},
		{"port 0", []string{"-port", "0"}, "", ""},
		{"port 65536", []string{"-port", "65536"}, "", ""},
		{"port not a number", []string{"-port", "x"}, "", ""},
		{"an unknown flag", []string{"-verbose"}, "", ""},
		{"a stray argument", []string{"-port", "1", "extra"}, "", ""},
	}
	for _, c := range cases {
		var stdout, stderr bytes.Buffer
		code := runMain(c.args, strings.NewReader(c.stdin), &stdout, &stderr, noEnv)
		if code != 1 || stdout.Len() != 0 || stderr.String() != c.stderr {
			t.Errorf("%s: exit %d, stdout %q, stderr %q; want 1, nothing, %q", c.name, code, stdout.String(), stderr.String(), c.stderr)
		}
	}
}

func TestConfigFromTheEnvironment(t *testing.T) {
	env := map[string]string{"PELLUX_DIRECT_IPV4_ONLY": "1", "PELLUX_DIRECT_STUN": "127.0.0.1:5349", "PELLUX_DIRECT_LOOPBACK_ONLY": "1"}
	cfg, ok := parseConfig(nil, func(k string) string { return env[k] })
	if !ok || cfg.port != 47800 || !cfg.ipv4Only || cfg.stun != "127.0.0.1:5349" || !cfg.loopbackOnly || cfg.openLimit != 20*time.Second {
		t.Fatalf("got %+v", cfg)
	}
	env["PELLUX_DIRECT_IPV4_ONLY"] = "true"
	cfg, _ = parseConfig([]string{"-port", "5000", "-stun", "", "-loopback-only=false"}, func(k string) string { return env[k] })
	if cfg.port != 5000 || cfg.ipv4Only || cfg.stun != "" || cfg.loopbackOnly {
		t.Fatalf("flags and exact values: got %+v", cfg)
	}
}
