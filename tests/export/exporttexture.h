#pragma once
// The texture the AVI writer's tests and benchmark export: detailed in both directions and in
// time, so that a turned, shifted or repeated picture shows.

inline const char *const kExportTexture = "R = sin(X * 13.0 + T * 6.28) * 0.5 + 0.5;\r\n"
                                          "G = Y * Y;\r\n"
                                          "B = cos((X - Y) * 21.0 - T * 6.28) * 0.5 + 0.5;";
