#include "platform/scripted_transport.h"
