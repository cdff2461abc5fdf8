module pellux/helpers/session-peer

go 1.19
