#pragma once
// The textures the export tests and benchmarks export. The light one is detailed in both
// directions and in time, so that a turned, shifted or repeated picture shows.

inline const char *const kExportTexture = "R = sin(X * 13.0 + T * 6.28) * 0.5 + 0.5;\r\n"
                                          "G = Y * Y;\r\n"
                                          "B = cos((X - Y) * 21.0 - T * 6.28) * 0.5 + 0.5;";

// A heavier texture, more like a grown mutation: here the render costs more than the writer.
inline const char *const kHeavyExportTexture = "v1 = sin(X * 12.0 + T * 6.283);\r\n"
                                               "v2 = cos(Y * 9.0 - T * 6.283);\r\n"
                                               "v3 = sqrt(abs(v1 * v2));\r\n"
                                               "v4 = sin(v3 * 7.0 + X * 5.0) * cos(v1 * 3.0 - Y * 4.0);\r\n"
                                               "v5 = pow(abs(v4), 1.5) + exp(0 - v3 * 2.0);\r\n"
                                               "v6 = sin(v5 * 11.0 + v2 * 5.0 + T * 12.566);\r\n"
                                               "v7 = cos(v6 * 3.0 - v4 * 7.0) * sin(X * Y * 31.0);\r\n"
                                               "v8 = sqrt(abs(v7 + v6 * v5));\r\n"
                                               "R = v6 * 0.5 + 0.5;\r\n"
                                               "G = mod(v8 + v7, 1);\r\n"
                                               "B = abs(v4 - v7) * exp(0 - X);";
