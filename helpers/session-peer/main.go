// Command pellux-session-peer runs one WireGuard tunnel for one client of the host, in user
// space: the client's device is its only peer, the tunnel carries 100.127.0.1 (this side) and
// 100.127.0.2 (the client), and every TCP connection the client opens to 100.127.0.1:47800
// inside it is forwarded to the host's listener on 127.0.0.1. It talks to the host through
// standard input and output, one JSON object per line, and needs no administrator rights.
//
// Command line: -port N, the host's listening port (47800 when left out). Environment:
// PELLUX_STUN_SERVER, the STUN server asked for this side's public endpoint ("name",
// "address", optionally ":port", port 3478 otherwise); unset means stun.cloudflare.com, empty
// means no discovery.
//
// Exit code 0 when an interrupt or termination signal, the end of input or a bad candidate
// line ended the run; 1 after a failure, with the one line "Ambrine session startup or
// transport failed" on standard error.
package main

import (
	"context"
	"crypto/rand"
	"encoding/base64"
	"errors"
	"flag"
	"fmt"
	"io"
	"os"
	"os/signal"
	"syscall"
	"time"

	"golang.org/x/crypto/curve25519"

	"pellux/helpers/session-peer/peer"
	"pellux/helpers/session-peer/records"
)

const failureLine = "Ambrine session startup or transport failed"

var errMissingSession = errors.New("missing session")

// stunSetting names the environment variable with the deployment's STUN server.
const stunSetting = "PELLUX_STUN_SERVER"

// discoveryLimit bounds the STUN exchange; without an answer the response has no endpoint.
const discoveryLimit = 3 * time.Second

func main() {
	ctx, stop := signal.NotifyContext(context.Background(), os.Interrupt, syscall.SIGTERM)
	code := run(ctx, os.Args[1:], os.LookupEnv, os.Stdin, os.Stdout)
	stop()
	if code != 0 {
		fmt.Fprintln(os.Stderr, failureLine)
	}
	os.Exit(code)
}

// options reads the command line and the environment.
func options(args []string, lookupEnv func(string) (string, bool)) (peer.Options, error) {
	flags := flag.NewFlagSet("pellux-session-peer", flag.ContinueOnError)
	flags.SetOutput(io.Discard)
	port := flags.Uint("port", peer.DefaultHostPort, "the host's listening port")
	// The host passes its stun_server setting here when one is set; it wins over the
	// environment, which wins over the default.
	stunFlag := flags.String("stun", "", "the STUN server, address[:port]")
	if err := flags.Parse(args); err != nil {
		return peer.Options{}, err
	}
	if *port == 0 || *port > 65535 || flags.NArg() != 0 {
		return peer.Options{}, errors.New("invalid port")
	}
	stun, set := lookupEnv(stunSetting)
	if !set {
		stun = peer.DefaultSTUNServer
	}
	if *stunFlag != "" {
		stun = *stunFlag
	}
	return peer.Options{HostPort: uint16(*port), STUNServer: stun}, nil
}

// keyPair draws a fresh X25519 pair; it is never stored.
func keyPair() (private, public []byte, err error) {
	private = make([]byte, curve25519.ScalarSize)
	if _, err := rand.Read(private); err != nil {
		return nil, nil, err
	}
	private[0] &= 248
	private[31] = (private[31] & 127) | 64
	public, err = curve25519.X25519(private, curve25519.Basepoint)
	return private, public, err
}

// run is the whole program; the exit code is its result. A cancelled run (ctx ended, end of
// input, a bad candidate) gives 0 even when serving stopped with an error.
func run(parent context.Context, args []string, lookupEnv func(string) (string, bool), stdin io.Reader, stdout io.Writer) int {
	ctx, cancel := context.WithCancel(parent)
	defer cancel()
	if err := serve(ctx, cancel, args, lookupEnv, stdin, stdout); err != nil && ctx.Err() == nil {
		return 1
	}
	return 0
}

func serve(ctx context.Context, cancel context.CancelFunc, args []string, lookupEnv func(string) (string, bool),
	stdin io.Reader, stdout io.Writer) error {
	opts, err := options(args, lookupEnv)
	if err != nil {
		return err
	}
	lines := records.NewLineReader(stdin)
	first, err := lines.Next()
	if err != nil {
		return errMissingSession
	}
	req, err := records.ParseRequest(first)
	if err != nil {
		return err
	}
	private, public, err := keyPair()
	if err != nil {
		return err
	}
	tunnel, err := peer.Start(private, req.PeerPublicKey, peer.LocalAddress, 0, peer.RemoteAddress, nil, opts)
	if err != nil {
		return err
	}
	defer tunnel.Close()

	// Candidates: one per run. The end of input, a bad line or a refused candidate cancels
	// the run; the peer refuses a second candidate, so that one ends it too.
	go func() {
		defer cancel()
		for {
			line, err := lines.Next()
			if err != nil {
				return
			}
			endpoint, err := records.ParseCandidate(line, req.RequestID)
			if err != nil {
				return
			}
			if err := tunnel.SetCandidate(endpoint); err != nil {
				return
			}
		}
	}()

	reply := records.Response{
		RequestID: req.RequestID,
		PublicKey: base64.StdEncoding.EncodeToString(public),
		Address:   records.TunnelAddress,
	}
	discoverCtx, stopDiscovery := context.WithTimeout(ctx, discoveryLimit)
	if endpoint, err := tunnel.Discover(discoverCtx); err == nil {
		reply.Endpoint = endpoint.String()
	}
	stopDiscovery()
	if reply.Port, err = tunnel.ListenPort(); err != nil {
		return err
	}
	line, err := reply.Line()
	if err != nil {
		return err
	}
	var writeErr error
	err = tunnel.ServeRemoteReady(ctx, peer.HostDialer(tunnel.HostPort()), func() {
		if _, writeErr = stdout.Write(line); writeErr != nil {
			tunnel.Close() // nobody learns of the tunnel: serving it is pointless
		}
	})
	if writeErr != nil {
		return writeErr
	}
	return err
}
