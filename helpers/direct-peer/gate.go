package main

import (
	"sync"

	"pellux/helpers/direct-peer/signalling"
)

const (
	channelLabel   = "ambrine-bytes-v1"
	maxHeldLocal   = 64
	maxRemoteLines = 64
)

// candidateGate holds local candidates back until the answer is out: a client must see
// the answer before any candidate that belongs to it.
type candidateGate struct {
	mu       sync.Mutex
	out      *output
	answered bool
	held     []signal
	dropped  int
}

// local passes one gathered candidate on, or keeps it (at most maxHeldLocal; later ones
// are dropped) while the answer is not written yet.
func (g *candidateGate) local(s signal) error {
	g.mu.Lock()
	defer g.mu.Unlock()
	if g.answered {
		return g.out.writeSignal(s)
	}
	if len(g.held) >= maxHeldLocal {
		g.dropped++
		return nil
	}
	g.held = append(g.held, s)
	return nil
}

// answer writes the answer line, then the kept candidates in gathering order.
func (g *candidateGate) answer(s signal) error {
	g.mu.Lock()
	defer g.mu.Unlock()
	if err := g.out.writeSignal(s); err != nil {
		return err
	}
	g.answered = true
	held := g.held
	g.held = nil
	for _, c := range held {
		if err := g.out.writeSignal(c); err != nil {
			return err
		}
	}
	return nil
}

// acceptableChannel is the one kind of channel the bridge takes: the label, ordered, and
// fully reliable (neither a retransmit limit nor a packet lifetime), because the session
// protocol needs every byte in order.
func acceptableChannel(label string, ordered bool, maxRetransmits, maxPacketLifeTime *uint16) bool {
	return label == channelLabel && ordered && maxRetransmits == nil && maxPacketLifeTime == nil
}

// channelGate admits the first acceptable channel and no other.
type channelGate struct {
	mu    sync.Mutex
	taken bool
}

func (g *channelGate) admit(acceptable bool) bool {
	if !acceptable {
		return false
	}
	g.mu.Lock()
	defer g.mu.Unlock()
	if g.taken {
		return false
	}
	g.taken = true
	return true
}

// remoteCandidates checks the lines after the offer: each must be a valid candidate of
// the offer's session, and at most maxRemoteLines of them.
type remoteCandidates struct {
	session string
	count   int
}

func (r *remoteCandidates) accept(line []byte) (signal, bool) {
	s, ok := signalling.Parse(line)
	if !ok || !s.Valid() || s.Kind != "candidate" || !signalling.SameSession(s.Session, r.session) {
		return signal{}, false
	}
	if r.count >= maxRemoteLines {
		return signal{}, false
	}
	r.count++
	return s, true
}
