package main

import (
	"bufio"
	"encoding/json"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"testing"
	"time"
)

// TestMain lets a test run this very binary as the program, so the real signal handling of
// main is what the test sees.
func TestMain(m *testing.M) {
	if os.Getenv("PELLUX_SESSION_PEER_AS_PROGRAM") == "1" {
		main()
	}
	os.Exit(m.Run())
}

// An interrupt or termination signal after the response ends the run with exit code 0 and
// nothing on standard error.
func TestSignalsEndTheRunCleanly(t *testing.T) {
	for _, sig := range []syscall.Signal{syscall.SIGTERM, syscall.SIGINT} {
		cmd := exec.Command(os.Args[0]) // no arguments: the program has none of its own here
		cmd.Env = append(os.Environ(), "PELLUX_SESSION_PEER_AS_PROGRAM=1", "PELLUX_STUN_SERVER=")
		stdin, _ := cmd.StdinPipe()
		stdout, _ := cmd.StdoutPipe()
		var stderr limitedBuffer
		cmd.Stderr = &stderr
		if err := cmd.Start(); err != nil {
			t.Fatal(err)
		}
		stdin.Write([]byte(requestLine(testRequestID, clientKey(t)) + "\n"))
		line, err := bufio.NewReader(stdout).ReadBytes('\n')
		var r map[string]any
		if err != nil || json.Unmarshal(line, &r) != nil || r["requestID"] != testRequestID {
			cmd.Process.Kill()
			t.Fatalf("response %q, %v", line, err)
		}
		cmd.Process.Signal(sig)
		done := make(chan error, 1)
		go func() { done <- cmd.Wait() }()
		select {
		case err := <-done:
			if err != nil || stderr.String() != "" {
				t.Fatalf("%v: exit %v, stderr %q", sig, err, stderr.String())
			}
		case <-time.After(20 * time.Second):
			cmd.Process.Kill()
			t.Fatalf("%v did not end the program", sig)
		}
		stdin.Close()
	}
}

type limitedBuffer struct{ b []byte }

func (l *limitedBuffer) Write(p []byte) (int, error) {
	if len(l.b) < 4096 {
		l.b = append(l.b, p...)
	}
	return len(p), nil
}

func (l *limitedBuffer) String() string { return string(l.b) }

// A failure exits with 1 and the one line on standard error, whatever the failure was.
func TestFailureExitsWithOneAndItsLine(t *testing.T) {
	for _, input := range []string{"", `{"requestID":"short"}` + "\n"} {
		cmd := exec.Command(os.Args[0])
		cmd.Env = append(os.Environ(), "PELLUX_SESSION_PEER_AS_PROGRAM=1", "PELLUX_STUN_SERVER=")
		cmd.Stdin = strings.NewReader(input)
		var stderr limitedBuffer
		cmd.Stderr = &stderr
		err := cmd.Run()
		exit, ok := err.(*exec.ExitError)
		if !ok || exit.ExitCode() != 1 || stderr.String() != failureLine+"\n" {
			t.Fatalf("input %q: %v, stderr %q", input, err, stderr.String())
		}
	}
}
