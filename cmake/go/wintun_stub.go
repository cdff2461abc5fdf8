// Package wintun is a compile-only stand-in for golang.zx2c4.com/wintun, which Debian does
// not package. wireguard-go's tun package imports it for its Wintun device; the helpers
// run WireGuard over a user-space network stack and never create that device, so every
// call here only reports that Wintun is unavailable. cmake/go.cmake copies this file into
// the build tree's Go overlay for the Windows build.
package wintun

import (
	"errors"

	"golang.org/x/sys/windows"
)

var errUnavailable = errors.New("wintun: not part of this build")

type Adapter struct{}

type Session struct{}

func CreateAdapter(name, tunnelType string, requestedGUID *windows.GUID) (*Adapter, error) {
	return nil, errUnavailable
}

func OpenAdapter(name string) (*Adapter, error) { return nil, errUnavailable }

func RunningVersion() (uint32, error) { return 0, errUnavailable }

func (a *Adapter) Close() error { return nil }

func (a *Adapter) LUID() uint64 { return 0 }

func (a *Adapter) StartSession(capacity uint32) (Session, error) {
	return Session{}, errUnavailable
}

func (s Session) End() {}

func (s Session) ReadWaitEvent() windows.Handle { return windows.InvalidHandle }

func (s Session) ReceivePacket() ([]byte, error) { return nil, errUnavailable }

func (s Session) ReleaseReceivePacket(packet []byte) {}

func (s Session) AllocateSendPacket(size int) ([]byte, error) { return nil, errUnavailable }

func (s Session) SendPacket(packet []byte) {}
