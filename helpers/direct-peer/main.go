// Command pellux-direct-peer answers one WebRTC offer for the Pellux Remote host and
// bridges the one data channel it accepts, byte for byte, to the host's own listener on
// 127.0.0.1. The host starts it once per direct-connection attempt and relays the
// signalling lines between the client's session and its standard input and output.
package main

import (
	"flag"
	"fmt"
	"io"
	"net"
	"os"
)

func main() { os.Exit(runMain(os.Args[1:], os.Stdin, os.Stdout, os.Stderr, os.Getenv)) }

// runMain is the whole program with its outside world passed in; it gives the exit code.
func runMain(args []string, stdin io.Reader, stdout, stderr io.Writer, getenv func(string) string) int {
	cfg, ok := parseConfig(args, getenv)
	if !ok {
		return 1
	}
	var err error
	if cfg.offerListen != "" {
		err = runOffer(cfg, cfg.offerListen, stdin, stdout)
	} else {
		err = run(cfg, stdin, stdout)
	}
	if err != nil {
		fmt.Fprintln(stderr, "Ambrine direct session ended")
		return 1
	}
	return 0
}

// parseConfig reads the command line and the environment. A bad flag or a port outside
// 1 to 65535 is refused without a word: standard error carries at most one line.
func parseConfig(args []string, getenv func(string) string) (config, bool) {
	fs := flag.NewFlagSet("pellux-direct-peer", flag.ContinueOnError)
	fs.SetOutput(io.Discard)
	port := fs.Int("port", 47800, "local host port")
	stun := fs.String("stun", getenv("PELLUX_DIRECT_STUN"),
		"STUN server as host or host:port (port 3478 when left out); default $PELLUX_DIRECT_STUN, else none")
	loopback := fs.Bool("loopback-only", getenv("PELLUX_DIRECT_LOOPBACK_ONLY") == "1",
		"gather candidates on the loopback interface only; default true when $PELLUX_DIRECT_LOOPBACK_ONLY is 1")
	offer := fs.String("offer", "",
		"offer a channel instead of answering (the client's side), bridged to the one connection on this TCP address, e.g. 127.0.0.1:0")
	if err := fs.Parse(args); err != nil || fs.NArg() != 0 {
		return config{}, false
	}
	if *port < 1 || *port > 65535 {
		return config{}, false
	}
	if *offer != "" && !loopbackAddress(*offer) {
		return config{}, false
	}
	return config{
		port:         *port,
		stun:         *stun,
		ipv4Only:     getenv("PELLUX_DIRECT_IPV4_ONLY") == "1",
		loopbackOnly: *loopback,
		offerListen:  *offer,
		openLimit:    defaultOpenTimeLimit,
		connectLimit: tcpConnectTimeLimit,
	}, true
}

// loopbackAddress tells whether host:port names a loopback IP address: the offering
// side's bridge carries an authorized path to the host and is never offered to a network.
func loopbackAddress(address string) bool {
	host, _, err := net.SplitHostPort(address)
	if err != nil {
		return false
	}
	ip := net.ParseIP(host)
	return ip != nil && ip.IsLoopback()
}
