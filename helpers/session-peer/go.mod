module pellux/session-peer

go 1.19
