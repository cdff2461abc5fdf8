package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"errors"
	"io"
	"net"
	"strings"
	"testing"
	"time"

	"pellux/helpers/direct-peer/signalling"
)

// The two sides of the program against each other, joined by their lines as a host and a
// client would join them: a client connection to the offering side's listener reaches the
// host listener through one channel, in both directions.
func TestOfferingSideReachesTheHostThroughTheAnsweringSide(t *testing.T) {
	l, conns := hostListener(t)
	toAnswer, answerIn := io.Pipe()
	answerOut, toOffer := io.Pipe()
	offerR, offerOut := io.Pipe()
	t.Cleanup(func() { answerIn.Close(); toOffer.Close(); offerOut.Close() })

	answerDone := make(chan error, 1)
	go func() { answerDone <- run(testConfig(portOf(l)), toAnswer, toOffer) }()
	offerDone := make(chan error, 1)
	go func() { offerDone <- runOffer(testConfig(1), "127.0.0.1:0", answerOut, offerOut) }()

	// The offering side's lines go to the answering side, but for its listen line.
	listen := make(chan string, 1)
	go func() {
		r := bufio.NewReader(offerR)
		for {
			line, err := r.ReadBytes('\n')
			if err != nil {
				return
			}
			var l listening
			if json.Unmarshal(line, &l) == nil && l.Listen != "" {
				listen <- l.Listen
				continue
			}
			answerIn.Write(line)
		}
	}()
	var addr string
	select {
	case addr = <-listen:
	case <-time.After(10 * time.Second):
		t.Fatal("the offering side never listened")
	}
	if !strings.HasPrefix(addr, "127.0.0.1:") {
		t.Fatalf("listening on %q", addr)
	}
	client, err := net.Dial("tcp", addr)
	if err != nil {
		t.Fatal(err)
	}
	defer client.Close()
	var host net.Conn
	select {
	case host = <-conns:
	case <-time.After(5 * time.Second):
		t.Fatal("nothing reached the host listener")
	}
	up := bytes.Repeat([]byte("up "), 50000)
	go client.Write(up)
	got := make([]byte, len(up))
	if _, err := io.ReadFull(host, got); err != nil || !bytes.Equal(got, up) {
		t.Fatalf("host got the client's bytes unchanged: %v (%v)", bytes.Equal(got, up), err)
	}
	down := bytes.Repeat([]byte("down "), 50000)
	go host.Write(down)
	got = make([]byte, len(down))
	if _, err := io.ReadFull(client, got); err != nil || !bytes.Equal(got, down) {
		t.Fatalf("client got the host's bytes unchanged: %v (%v)", bytes.Equal(got, down), err)
	}

	// The client's end of its connection ends both sides, each with success.
	client.Close()
	for name, done := range map[string]chan error{"offering": offerDone, "answering": answerDone} {
		select {
		case err := <-done:
			if err != nil {
				t.Errorf("%s side ended with %v", name, err)
			}
		case <-time.After(10 * time.Second):
			t.Errorf("%s side did not end", name)
		}
	}
}

// A client that writes and closes at once: every byte still reaches the host before the
// end, in spite of the bytes the channel held when the client's end came.
func TestTheLastBytesBeforeAnEndArrive(t *testing.T) {
	l, conns := hostListener(t)
	addr := joinedSides(t, portOf(l))
	client, err := net.Dial("tcp", addr)
	if err != nil {
		t.Fatal(err)
	}
	want := bytes.Repeat([]byte("last "), 100000)
	if _, err := client.Write(want); err != nil {
		t.Fatal(err)
	}
	client.Close()
	var host net.Conn
	select {
	case host = <-conns:
	case <-time.After(5 * time.Second):
		t.Fatal("nothing reached the host listener")
	}
	host.SetReadDeadline(time.Now().Add(10 * time.Second))
	got, err := io.ReadAll(host)
	if err != nil || !bytes.Equal(got, want) {
		t.Fatalf("host got %d of %d bytes (%v)", len(got), len(want), err)
	}
}

// joinedSides starts both sides joined by their lines and gives the bridge address.
func joinedSides(t testing.TB, hostPort int) string {
	toAnswer, answerIn := io.Pipe()
	answerOut, toOffer := io.Pipe()
	offerR, offerOut := io.Pipe()
	t.Cleanup(func() { answerIn.Close(); toOffer.Close(); offerOut.Close() })
	go run(testConfig(hostPort), toAnswer, toOffer)
	go runOffer(testConfig(1), "127.0.0.1:0", answerOut, offerOut)
	listen := make(chan string, 1)
	go func() {
		r := bufio.NewReader(offerR)
		for {
			line, err := r.ReadBytes('\n')
			if err != nil {
				return
			}
			var l listening
			if json.Unmarshal(line, &l) == nil && l.Listen != "" {
				listen <- l.Listen
				continue
			}
			answerIn.Write(line)
		}
	}()
	select {
	case addr := <-listen:
		return addr
	case <-time.After(10 * time.Second):
		t.Fatal("the channel did not open")
		return ""
	}
}

func TestOfferAddressMustBeLoopback(t *testing.T) {
	noEnv := func(string) string { return "" }
	cases := map[string]bool{"127.0.0.1:0": true, "[::1]:5000": true, "0.0.0.0:0": false, "192.0.2.1:80": false, "localhost:0": false, "127.0.0.1": false}
	for addr, want := range cases {
		_, ok := parseConfig([]string{"-offer", addr}, noEnv)
		if ok != want {
			t.Errorf("-offer %s: accepted %v, want %v", addr, ok, want)
		}
	}
}

func TestSessionIDsAreVersion4UUIDs(t *testing.T) {
	seen := map[string]bool{}
	for i := 0; i < 100; i++ {
		id, err := newSessionID()
		if err != nil || len(id) != 36 || !signalling.IsUUID(id) || id[14] != '4' || !strings.ContainsRune("89ab", rune(id[19])) || seen[id] {
			t.Fatalf("session id %q (%v)", id, err)
		}
		seen[id] = true
	}
}

// The offering side takes only a valid answer of its own session as its first line.
func TestOfferingSideRefusesAnythingButItsAnswer(t *testing.T) {
	cases := []struct {
		name   string
		answer func(session string) string
	}{
		{"another session", func(string) string {
			return lineOf(signal{Session: "00000000-0000-0000-0000-000000000000", Kind: "answer", SDP: testSDP})
		}},
		{"a candidate", func(s string) string { return lineOf(candidateN(1)) }},
		{"an offer", func(s string) string { return lineOf(signal{Session: s, Kind: "offer", SDP: testSDP}) }},
		{"not JSON", func(string) string { return "answer\n" }},
		{"no line at all", func(string) string { return "" }},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			in, inW := io.Pipe()
			outR, out := io.Pipe()
			done := make(chan error, 1)
			go func() { done <- runOffer(testConfig(1), "127.0.0.1:0", in, out) }()
			first, err := bufio.NewReader(outR).ReadBytes('\n')
			if err != nil {
				t.Fatal(err)
			}
			offer, ok := signalling.Parse(first)
			if !ok || !offer.Valid() || offer.Kind != "offer" {
				t.Fatalf("first line %q is not a valid offer", first)
			}
			go io.Copy(io.Discard, outR)
			inW.Write([]byte(c.answer(offer.Session)))
			inW.Close()
			select {
			case err := <-done:
				if !errors.Is(err, errInvalidAnswer) {
					t.Fatalf("ended with %v, want the invalid answer", err)
				}
			case <-time.After(10 * time.Second):
				t.Fatal("the offering side did not end")
			}
		})
	}
}
