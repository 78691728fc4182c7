// Least body of the movie player, standing in until the module is built: no movie plays.
#include "platform/movie/movie.h"

bool Movie_IsPlaying() { return false; }
