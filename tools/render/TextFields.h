#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <utility>

// The text fields a file says of itself (title, artist and the like): libsndfile's field, and the
// key JUCE's WAV writer takes it by. What is read from any input is written into WAV's INFO
// chunk, or by libsndfile into the ID3 tag or Vorbis comments of a lossy file.
inline const std::pair<int, const char*> textFields[] {
    { SF_STR_TITLE, juce::WavAudioFormat::riffInfoTitle },         { SF_STR_ARTIST, juce::WavAudioFormat::riffInfoArtist },
    { SF_STR_ALBUM, juce::WavAudioFormat::riffInfoProductName },   { SF_STR_TRACKNUMBER, juce::WavAudioFormat::riffInfoTrackNumber },
    { SF_STR_GENRE, juce::WavAudioFormat::riffInfoGenre },         { SF_STR_DATE, juce::WavAudioFormat::riffInfoDateCreated },
    { SF_STR_COMMENT, juce::WavAudioFormat::riffInfoComment },     { SF_STR_COPYRIGHT, juce::WavAudioFormat::riffInfoCopyright },
    { SF_STR_SOFTWARE, juce::WavAudioFormat::riffInfoSoftware },
};
