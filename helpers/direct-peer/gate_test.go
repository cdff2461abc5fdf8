package main

import (
	"bufio"
	"fmt"
	"strings"
	"testing"

	"pellux/helpers/direct-peer/signalling"
)

func candidateN(i int) signal {
	return signal{Session: testSession, Kind: "candidate",
		SDP: fmt.Sprintf("candidate:%d 1 udp 2130706431 127.0.0.1 9 typ host", i), Line: u16(0)}
}

func readSignals(t *testing.T, text string) []signal {
	t.Helper()
	var out []signal
	sc := bufio.NewScanner(strings.NewReader(text))
	for sc.Scan() {
		s, ok := signalling.Parse(sc.Bytes())
		if !ok {
			t.Fatalf("unreadable output line %q", sc.Text())
		}
		out = append(out, s)
	}
	return out
}

func TestCandidatesHeldBackUntilTheAnswer(t *testing.T) {
	var b strings.Builder
	g := candidateGate{out: &output{w: &b}}
	for i := 1; i <= 70; i++ {
		if err := g.local(candidateN(i)); err != nil {
			t.Fatal(err)
		}
	}
	if b.Len() != 0 {
		t.Fatalf("a candidate came out before the answer: %q", b.String())
	}
	if err := g.answer(signal{Session: testSession, Kind: "answer", SDP: testSDP}); err != nil {
		t.Fatal(err)
	}
	if err := g.local(candidateN(71)); err != nil {
		t.Fatal(err)
	}
	got := readSignals(t, b.String())
	if len(got) != 1+64+1 {
		t.Fatalf("%d lines, want the answer, 64 held candidates and the late one", len(got))
	}
	if got[0].Kind != "answer" {
		t.Fatalf("first line is %q, want the answer", got[0].Kind)
	}
	for i := 1; i <= 64; i++ {
		if got[i].SDP != candidateN(i).SDP {
			t.Fatalf("line %d is %q, want candidate %d in gathering order", i, got[i].SDP, i)
		}
	}
	if got[65].SDP != candidateN(71).SDP {
		t.Errorf("after the answer a candidate goes out at once; got %q", got[65].SDP)
	}
}

func TestChannelAcceptance(t *testing.T) {
	zero := u16(0)
	cases := []struct {
		name              string
		label             string
		ordered           bool
		retransmits, life *uint16
		want              bool
	}{
		{"the bridge channel", channelLabel, true, nil, nil, true},
		{"another label", "chat", true, nil, nil, false},
		{"label in other case", strings.ToUpper(channelLabel), true, nil, nil, false},
		{"unordered", channelLabel, false, nil, nil, false},
		{"retransmit limit", channelLabel, true, zero, nil, false},
		{"packet lifetime", channelLabel, true, nil, u16(500), false},
	}
	for _, c := range cases {
		if got := acceptableChannel(c.label, c.ordered, c.retransmits, c.life); got != c.want {
			t.Errorf("%s: acceptable = %v, want %v", c.name, got, c.want)
		}
	}
	var g channelGate
	if g.admit(false) {
		t.Fatal("an unacceptable channel was admitted")
	}
	if !g.admit(true) {
		t.Fatal("the first acceptable channel was refused after a refused one")
	}
	if g.admit(true) {
		t.Fatal("a second acceptable channel was admitted")
	}
}

func TestRemoteCandidateRules(t *testing.T) {
	line := func(s signal) []byte {
		var b strings.Builder
		(&output{w: &b}).writeSignal(s)
		return []byte(strings.TrimSuffix(b.String(), "\n"))
	}
	other := candidateN(1)
	other.Session = "00000000-0000-0000-0000-000000000000"
	answer := signal{Session: testSession, Kind: "answer", SDP: testSDP}
	badLine := candidateN(1)
	badLine.Line = u16(16)
	upper := candidateN(1)
	upper.Session = strings.ToUpper(testSession)
	cases := []struct {
		name string
		line []byte
		want bool
	}{
		{"candidate of the session", line(candidateN(1)), true},
		{"session in other case", line(upper), true},
		{"another session", line(other), false},
		{"kind answer", line(answer), false},
		{"line 16", line(badLine), false},
		{"not JSON", []byte("candidate:1 1 udp 1 127.0.0.1 9 typ host"), false},
	}
	for _, c := range cases {
		r := remoteCandidates{session: testSession}
		if _, ok := r.accept(c.line); ok != c.want {
			t.Errorf("%s: accepted = %v, want %v", c.name, ok, c.want)
		}
	}
	r := remoteCandidates{session: testSession}
	for i := 1; i <= 64; i++ {
		if _, ok := r.accept(line(candidateN(i))); !ok {
			t.Fatalf("candidate %d refused", i)
		}
	}
	if _, ok := r.accept(line(candidateN(65))); ok {
		t.Error("a 65th candidate was accepted")
	}
}

func TestNetworkTypes(t *testing.T) {
	cases := []struct {
		family   string
		ipv4Only bool
		want     string
	}{
		{"", false, "[udp4 udp6]"},
		{"", true, "[udp4]"},
		{"ipv4", false, "[udp4]"},
		{"ipv6", false, "[udp6]"},
		{"ipv6", true, "[udp6]"},
	}
	for _, c := range cases {
		if got := fmt.Sprint(networkTypes(c.family, c.ipv4Only)); got != c.want {
			t.Errorf("family %q, ipv4 only %v: %s, want %s", c.family, c.ipv4Only, got, c.want)
		}
	}
}

func TestStunURL(t *testing.T) {
	cases := map[string]string{
		"stun.example.org":  "stun:stun.example.org:3478",
		"127.0.0.1:3479":    "stun:127.0.0.1:3479",
		"::1":               "stun:[::1]:3478",
		"[::1]:5000":        "stun:[::1]:5000",
		"stun.example.org:": "stun:stun.example.org:",
	}
	for in, want := range cases {
		if got := stunURL(in); got != want {
			t.Errorf("stunURL(%q) = %q, want %q", in, got, want)
		}
	}
}
