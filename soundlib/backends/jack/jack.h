// JACK backend of the sound-card library, in the block-callback role (type
// IO_TYPE_ASIO, registered after ALSA).  When a JACK server answers, one
// device per physical playback port, named "<port> ASIO"; without a server,
// none.  The JACK client is named after $PIRL_JACK_CLIENT, else after the
// program.
#pragma once

struct io_backend_ops;

// The backend's operations table (static, constant).
const io_backend_ops* io_jack_backend();
