package main

import (
	"context"
	"crypto/rand"
	"errors"
	"fmt"
	"io"
	"net"
	"time"

	"github.com/pion/webrtc/v3"

	"pellux/helpers/direct-peer/signalling"
)

var errInvalidAnswer = errors.New("invalid answer")

// listening is the offering side's line once its channel is open: the address on
// 127.0.0.1 whose one TCP connection is bridged to the channel.
type listening struct {
	Listen string `json:"listen"`
}

// newSessionID makes a random (version 4) UUID for one direct-connection attempt.
func newSessionID() (string, error) {
	var b [16]byte
	if _, err := io.ReadFull(rand.Reader, b[:]); err != nil {
		return "", err
	}
	b[6] = b[6]&0x0f | 0x40
	b[8] = b[8]&0x3f | 0x80
	return fmt.Sprintf("%x-%x-%x-%x-%x", b[0:4], b[4:6], b[6:8], b[8:10], b[10:16]), nil
}

// runOffer is the client's side of a direct connection (-offer): it offers the one
// "ambrine-bytes-v1" channel, writes the offer and its candidates to out, reads the
// answer and the host's candidates from in, and once the channel is open listens on
// listenAddr, writes {"listen":"127.0.0.1:PORT"} and bridges the one connection it
// accepts there to the channel. Nil means the channel had opened.
func runOffer(cfg config, listenAddr string, in io.Reader, out io.Writer) error {
	deadline := time.Now().Add(cfg.openLimit)
	session, err := newSessionID()
	if err != nil {
		return err
	}
	pc, err := newPeerConnection(cfg, "")
	if err != nil {
		return err
	}
	defer pc.Close()
	dc, err := pc.CreateDataChannel(channelLabel, nil)
	if err != nil {
		return err
	}

	ctx, end := context.WithCancel(context.Background())
	defer end()
	s := newSession(ctx, end)
	o := &output{w: out}
	gate := &candidateGate{out: o}
	pc.OnConnectionStateChange(func(state webrtc.PeerConnectionState) {
		if state == webrtc.PeerConnectionStateFailed || state == webrtc.PeerConnectionStateClosed {
			end()
		}
	})
	dc.OnOpen(func() {
		go s.bridge(dc, func() (net.Conn, error) {
			l, err := net.Listen("tcp", listenAddr)
			if err != nil {
				return nil, err
			}
			defer l.Close()
			if err := o.writeJSON(listening{Listen: l.Addr().String()}); err != nil {
				return nil, err
			}
			go func() {
				<-ctx.Done()
				l.Close()
			}()
			return l.Accept()
		})
	})

	offer, err := pc.CreateOffer(nil)
	if err != nil {
		return err
	}
	pc.OnICECandidate(localCandidates(gate, session, firstMid(offer.SDP), end))
	if err := pc.SetLocalDescription(offer); err != nil {
		return err
	}
	if err := gate.answer(signal{Session: session, Kind: "offer", SDP: offer.SDP}); err != nil {
		return err
	}

	lines := signalling.NewLineReader(in, signalling.MaxInputLine)
	first, err := firstLine(lines, deadline)
	if err != nil {
		if errors.Is(err, errOpenTimeout) {
			return err
		}
		return errInvalidAnswer
	}
	answer, ok := signalling.Parse(first)
	if !ok || !answer.Valid() || answer.Kind != "answer" || !signalling.SameSession(answer.Session, session) {
		return errInvalidAnswer
	}
	if err := pc.SetRemoteDescription(webrtc.SessionDescription{Type: webrtc.SDPTypeAnswer, SDP: answer.SDP}); err != nil {
		return err
	}
	go readRemoteCandidates(lines, session, pc, end)
	return s.wait(time.Until(deadline))
}
