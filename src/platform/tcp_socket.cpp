#include "platform/tcp_socket.h"
