package ambrinebind

import (
	"syscall"
	"testing"
)

func socketReceiveBuffer(t *testing.T, raw syscall.RawConn) int {
	t.Helper()
	var size int
	var serr error
	if err := raw.Control(func(fd uintptr) {
		size, serr = syscall.GetsockoptInt(int(fd), syscall.SOL_SOCKET, syscall.SO_RCVBUF)
	}); err != nil || serr != nil {
		t.Fatal(err, serr)
	}
	return size
}
