// The door kit's own view of itself: every module's header, for the tests and
// fuzz targets that use several. The kit's own modules include the headers
// they use, so that their includes show how they depend on each other.
#pragma once

#include "doorkit/chat.h"
#include "doorkit/door.h"
#include "doorkit/door_config.h"
#include "doorkit/door_output.h"
#include "doorkit/dos_shell.h"
#include "doorkit/drop_files.h"
#include "doorkit/key_input.h"
#include "doorkit/kit_limits.h"
#include "doorkit/local_ansi.h"
#include "doorkit/multitasker.h"
#include "doorkit/serial_port.h"
#include "doorkit/session.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_log.h"
#include "doorkit/text_file.h"
