// CVAMixtureBackground: an adaptive mixture of Gaussians per pixel over the pixel's three colour
// bytes, in single-precision floating point, with a shadow test (the improved adaptive mixture
// model of background subtraction with a complexity prior that prunes modes nobody supports).
//
// Every pixel keeps up to four modes in order of decreasing weight; a mode is a variance (shared
// by the three channels), a mean per channel and a weight. Per frame each pixel's modes learn from
// the pixel with the rate alpha, and the pixel is background when it lies within Tb variances of a
// mode among the strongest modes that make up TB of the weight; a pixel that is not background
// but is a darker copy (brightness ratio in [tau, 1], small colour distortion) of such a mode is a
// shadow. The mask gets 255 for foreground and 0 for background and shadow.
#pragma once

#include "platform/win32/win_types.h"

#include <memory>

// One mode of a pixel, in its stored order.
struct CVAMixtureMode {
    float variance;
    float mean[3];
    float weight;
};

struct CVAMixtureBackground {
    static constexpr int kMaxModes = 4;

    float alpha = 1.0f;                // learning rate
    float backgroundThreshold = 16.0f; // Tb: squared distance in variances that is background
    float generateThreshold = 9.0f;    // Tg: squared distance in variances that updates a mode
    float backgroundWeight = 0.9f;     // TB: the share of the weight that models the background
    float initialVariance = 11.0f;     // variance of a new mode; variances stay in [4, 5 x this]
    float complexityPrior = 0.05f;     // CT
    int maxModes = kMaxModes;
    int shadowDetection = 1;
    float shadowFloor = 0.5f; // tau: the darkest brightness ratio a shadow may have
    int channels = 3;
    int width = 0;
    int height = 0;
    int pixelCount = 0;
    // kMaxModes modes per pixel, strongest first, of which the pixel's mode count are in use.
    std::unique_ptr<CVAMixtureMode[]> modes;
    std::unique_ptr<BYTE[]> modeCounts;
    // Set: foreground and shadow pixels of the colour buffer get the mean of their strongest mode.
    int replaceForeground = 0;
};

// The smallest variance a mode keeps.
inline constexpr float kMixtureMinVariance = 4.0f;

// A new model of width x height pixels with no mode anywhere; null for a size outside the
// analysis limits or when the memory is refused.
std::unique_ptr<CVAMixtureBackground> CreateMixtureBackground(int width, int height);

// Learns one frame: colour holds width x height pixels of three bytes (B, G, R) with packed rows;
// mask gets one byte per pixel. Nothing happens without a model, colour or mask.
void UpdateMixtureBackground(CVAMixtureBackground* model, BYTE* colour, BYTE* mask);

// Frees the model and its storage; record is null afterwards.
void DeleteMixtureBackground(std::unique_ptr<CVAMixtureBackground>& record);

// The learning rate for the processedFrames-th frame (counted from 1): 1 / processedFrames while
// the rate is above 0.001, so that it follows 1/n until it first reaches 0.001 or less and then
// stays there.
float NextMixtureRate(float alpha, int processedFrames);
