package main

import (
	"strings"
	"testing"
)

const testSession = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"

func u16(v uint16) *uint16 { return &v }
func str(v string) *string { return &v }

const testSDP = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=fingerprint:sha-256 AB:CD\r\n"

func TestSignalOutputLeavesAbsentMembersOut(t *testing.T) {
	var b strings.Builder
	o := output{w: &b}
	if err := o.writeSignal(signal{Session: testSession, Kind: "answer", SDP: "v=0"}); err != nil {
		t.Fatal(err)
	}
	if err := o.writeSignal(signal{Session: testSession, Kind: "candidate", SDP: "candidate:x", Mid: str("0"), Line: u16(0)}); err != nil {
		t.Fatal(err)
	}
	want := `{"session":"` + testSession + `","kind":"answer","sdp":"v=0"}` + "\n" +
		`{"session":"` + testSession + `","kind":"candidate","sdp":"candidate:x","mid":"0","line":0}` + "\n"
	if b.String() != want {
		t.Errorf("got %q\nwant %q", b.String(), want)
	}
}
