# Clipboard (x11_clipboard*, x11_selection*): XFixes selection notifies (already part of the
# xcb link) and the image module for the DIB rules and PNG.
target_link_libraries(pellux_host_linux PUBLIC pellux_host_imageconv)
