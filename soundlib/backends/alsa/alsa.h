// ALSA backend of the sound-card library, in the wave-audio role (type
// IO_TYPE_WAVE, registered first).  Lists every hardware PCM device that can
// both play and record, named "<card>, <pcm> (hw:C,D)" so that card types
// match by card name, and the PCMs named in the environment variable
// PIRL_ALSA_PCM (blanks or ';' between names), named as given.
#pragma once

struct io_backend_ops;

// The backend's operations table (static, constant).
const io_backend_ops* io_alsa_backend();
