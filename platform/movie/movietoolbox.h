#pragma once
// The movie layer: a movie file with one video track whose media holds the compressed
// frames as samples, written with the "mov" container. Calls come in the order a movie
// writer needs them: create the file, make the track and its media, add samples, insert
// the media into the track, add user data, write the movie resource, close the file.
// A movie is used by one thread at a time (its writer may hand it from one thread to
// another); nothing here is shared between threads.

#include "movie/movietypes.h"

#include <cstddef>
#include <cstdint>

namespace movie {

struct Movie;
struct MovieFile;
struct Track;
struct Media;
struct UserData;
struct ImageDescription;

// Checks that the container and the uncompressed coder exist. Cheap; may be called on
// any thread, any number of times.
Result enterMovies();

// Flags of createMovieFile. The file is always replaced and the movie always lands in it,
// so the layer accepts the two flags a writer passes and needs no others.
enum : std::uint32_t {
    kCreateMovieFileDeleteCurFile = 0x80000000u,
    kCreateMovieFileDontCreateResFile = 0x10000000u,
};

// Creates (or truncates) the file at `path`, used as given (no protocol prefixes, no
// separator conversion), and a new movie to be written into it.
Result createMovieFile(const char *path, std::uint32_t flags, MovieFile **file, Movie **movie);
// Removes the file at `path`.
Result deleteMovieFile(const char *path);

// The movie's one video track, `width` x `height` (16.16 fixed). Null when the movie
// already has a track, or on a bad size.
Track *newMovieTrack(Movie *movie, Fixed width, Fixed height, std::int16_t volume);
void disposeMovieTrack(Track *track);

constexpr std::uint32_t kVideoMediaType = fourCC("vide");
// The track's media with `timeScale` units per second. Only video media exist here.
Media *newTrackMedia(Track *track, std::uint32_t mediaType, std::int32_t timeScale);
Result beginMediaEdits(Media *media);
Result endMediaEdits(Media *media);

enum : std::int16_t { kMediaSampleNotSync = 0x0001 };
// Appends one sample of `size` bytes lasting `duration` media units. Every sample of a
// track must share one description (the first sample's). `sampleTime` may be null.
Result addMediaSample(Media *media, const std::uint8_t *data, std::size_t size, std::int32_t duration,
                      const ImageDescription *description, std::int16_t flags, std::int64_t *sampleTime);
// The sum of the sample durations so far, in media units.
std::int64_t mediaDuration(const Media *media);

// Plays the media from `mediaTime` for `duration` media units at track time `trackStart`.
// The container's edit list covers exactly the whole media from time 0 at rate 1, so that
// is the one edit accepted.
Result insertMediaIntoTrack(Track *track, std::int64_t trackStart, std::int64_t mediaTime,
                            std::int64_t duration, Fixed rate);

UserData *movieUserData(Movie *movie);
// Adds a text item of `size` bytes. Only the software item (kSoftwareUserDataType, index 1)
// has a place in the container; the text must not contain zero bytes.
Result addUserDataText(UserData *userData, const char *text, std::size_t size, std::uint32_t type,
                       int index, std::int16_t regionCode);

// Writes the movie (header, samples so far, index, user data) into its file. `resId` gets
// -1: the movie sits in the file's data. `name` is not used.
Result addMovieResource(Movie *movie, MovieFile *file, std::int16_t *resId, const char *name);
Result closeMovieFile(MovieFile *file);
// The system's error number of the movie's first failed write (0: none), so that a writer
// can say why ("No space left on device").
int movieSystemError(const Movie *movie);
// Frees the movie with its track and media; an open file is closed without writing the movie.
void disposeMovie(Movie *movie);

} // namespace movie
