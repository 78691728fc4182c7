#include "platform/movie/movie_stub.h"

bool Movie_IsPlaying() { return false; }
