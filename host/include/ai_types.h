/*
 * Supplies the small value types passed by value through the whole host API, with their arithmetic
 * inline so that plug-ins need no call for it. Vectors and colours are plain floats that start at
 * zero and work component by component, while a matrix starts as the identity and multiplies row
 * vectors. AtString trades text comparison for pointer comparison by interning. The free functions
 * below add lengths, products, colour measures and transforms on top of these types.
 */
#pragma once
// Value types of the host API: strings, vectors, colours, matrices, boxes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#if defined(_WIN32)
#define AI_API
#define AI_EXPORT_LIB extern "C"
#else
// Keeps the symbol exported even when a library is built with hidden visibility; without it
// plug-ins could not link to the host's functions.
#define AI_API __attribute__((visibility("default")))
// C linkage keeps the plain function name, so a loader can look the symbol up by text.
#define AI_EXPORT_LIB extern "C" __attribute__((visibility("default")))
#endif

#define AI_VERSION "7.2.3.1"
// Size of the version buffer in AtNodeLib, closing zero included, so up to 31 characters fit;
// AI_VERSION takes 7 + 1 = 8 bytes.
#define AI_MAXSIZE_VERSION 32

// Interned string: equal texts share one pointer, a null string reads as "".
class AI_API AtString {
public:
    AtString() = default;
    explicit AtString(const char* text);
    const char* c_str() const { return data_ ? data_ : ""; }
    // Counts the characters on every call; keep the result when it is needed in a loop.
    size_t length() const { return data_ ? std::strlen(data_) : 0; }
    bool empty() const { return length() == 0; }
    // Compares addresses instead of characters, at a cost that does not grow with the text. This
    // rests on interning: a pointer to text from elsewhere must go through the constructor first.
    bool operator==(const AtString& other) const { return c_str() == other.c_str(); }
    bool operator!=(const AtString& other) const { return !(*this == other); }
    // Compares characters, for text that has not been interned; a null text counts as "".
    bool operator==(const char* text) const { return std::strcmp(c_str(), text ? text : "") == 0; }
    bool operator!=(const char* text) const { return !(*this == text); }
    // Hashes the address, in step with the pointer comparison above. The value can differ between
    // runs, so neither store it nor rely on the order of a container hashed by it.
    size_t hash() const { return std::hash<const void*>()(c_str()); }
    explicit operator bool() const { return !empty(); }
private:
    // Not owned: copying an AtString copies this pointer and no destructor frees it. Null stands
    // for the empty string.
    const char* data_ = nullptr;
};

namespace std {
template <> struct hash<AtString> {
    size_t operator()(const AtString& s) const { return s.hash(); }
};
}

struct AtVector {
    float x = 0, y = 0, z = 0;
    AtVector() = default;
    constexpr AtVector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    AtVector operator+(const AtVector& o) const { return {x + o.x, y + o.y, z + o.z}; }
    AtVector operator-(const AtVector& o) const { return {x - o.x, y - o.y, z - o.z}; }
    AtVector operator-() const { return {-x, -y, -z}; }
    AtVector operator*(float s) const { return {x * s, y * s, z * s}; }
    AtVector operator/(float s) const { return {x / s, y / s, z / s}; }
    // Component by component, not a dot product; that is AiV3Dot.
    AtVector operator*(const AtVector& o) const { return {x * o.x, y * o.y, z * o.z}; }
    AtVector& operator+=(const AtVector& o) { x += o.x; y += o.y; z += o.z; return *this; }
    AtVector& operator-=(const AtVector& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    AtVector& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    AtVector& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
    // Exact comparison, without tolerance. For computed values test AiV3IsSmall(a - b) instead.
    bool operator==(const AtVector& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const AtVector& o) const { return !(*this == o); }
    // Counts on from x, so 0, 1 and 2 give x, y and z. The index is not checked, and the three
    // floats must stay adjacent and in this order.
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};
inline AtVector operator*(float s, const AtVector& v) { return v * s; }

struct AtVector2 {
    float x = 0, y = 0;
    AtVector2() = default;
    constexpr AtVector2(float x_, float y_) : x(x_), y(y_) {}
    AtVector2 operator+(const AtVector2& o) const { return {x + o.x, y + o.y}; }
    AtVector2 operator-(const AtVector2& o) const { return {x - o.x, y - o.y}; }
    AtVector2 operator*(float s) const { return {x * s, y * s}; }
    AtVector2 operator/(float s) const { return {x / s, y / s}; }
    bool operator==(const AtVector2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const AtVector2& o) const { return !(*this == o); }
};
inline AtVector2 operator*(float s, const AtVector2& v) { return v * s; }

struct AtRGB {
    float r = 0, g = 0, b = 0;
    AtRGB() = default;
    constexpr AtRGB(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
    // Explicit, so that a plain float does not turn into a grey colour unnoticed.
    constexpr explicit AtRGB(float v) : r(v), g(v), b(v) {}
    AtRGB operator+(const AtRGB& o) const { return {r + o.r, g + o.g, b + o.b}; }
    AtRGB operator-(const AtRGB& o) const { return {r - o.r, g - o.g, b - o.b}; }
    AtRGB operator*(const AtRGB& o) const { return {r * o.r, g * o.g, b * o.b}; }
    AtRGB operator*(float s) const { return {r * s, g * s, b * s}; }
    AtRGB operator/(float s) const { return {r / s, g / s, b / s}; }
    AtRGB& operator+=(const AtRGB& o) { r += o.r; g += o.g; b += o.b; return *this; }
    AtRGB& operator*=(const AtRGB& o) { r *= o.r; g *= o.g; b *= o.b; return *this; }
    AtRGB& operator*=(float s) { r *= s; g *= s; b *= s; return *this; }
    bool operator==(const AtRGB& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const AtRGB& o) const { return !(*this == o); }
    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }
};
inline AtRGB operator*(float s, const AtRGB& c) { return c * s; }

struct AtRGBA {
    float r = 0, g = 0, b = 0, a = 0;
    AtRGBA() = default;
    constexpr AtRGBA(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
    constexpr AtRGBA(const AtRGB& c, float a_) : r(c.r), g(c.g), b(c.b), a(a_) {}
    // Drops alpha without dividing by it, so premultiplied colours stay premultiplied.
    AtRGB rgb() const { return {r, g, b}; }
    AtRGBA operator+(const AtRGBA& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
    // Scales alpha along with the colour: (1, 1, 1, 1) * 0.5 has alpha 0.5. Use the constructor
    // from AtRGB and a float to keep alpha as it was.
    AtRGBA operator*(float s) const { return {r * s, g * s, b * s, a * s}; }
    AtRGBA operator/(float s) const { return {r / s, g / s, b / s, a / s}; }
    AtRGBA& operator+=(const AtRGBA& o) { r += o.r; g += o.g; b += o.b; a += o.a; return *this; }
    bool operator==(const AtRGBA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const AtRGBA& o) const { return !(*this == o); }
    float& operator[](int i) { return (&r)[i]; }
    float operator[](int i) const { return (&r)[i]; }
};
inline AtRGBA operator*(float s, const AtRGBA& c) { return c * s; }

// Row-major 4x4 matrix; points are row vectors multiplied from the left.
struct AtMatrix {
    // The default is the identity, not zero. With row vectors the translation sits in the last
    // row, data[3][0] to data[3][2].
    float data[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    float* operator[](int row) { return data[row]; }
    const float* operator[](int row) const { return data[row]; }
    // Compares bytes, so 0.0 and -0.0 count as different here, although the vector types call them
    // equal.
    bool operator==(const AtMatrix& o) const { return std::memcmp(data, o.data, sizeof data) == 0; }
    bool operator!=(const AtMatrix& o) const { return !(*this == o); }
};

struct AtBBox2 {
    int minx = 0, miny = 0, maxx = 0, maxy = 0;
    AtBBox2() = default;
    constexpr AtBBox2(int x0, int y0, int x1, int y1) : minx(x0), miny(y0), maxx(x1), maxy(y1) {}
    // Both ends belong to the box: minx 0 and maxx 639 give 640. A default box is therefore one
    // pixel wide and high, not empty.
    int width() const { return maxx - minx + 1; }
    int height() const { return maxy - miny + 1; }
};

#define AI_EPSILON 1e-4f
#define AI_PI 3.14159265358979323846f

inline float AiV3Dot(const AtVector& a, const AtVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float AiV3Length(const AtVector& a) { return std::sqrt(AiV3Dot(a, a)); }
inline float AiV3Dist(const AtVector& a, const AtVector& b) { return AiV3Length(a - b); }
// Order matters, since swapping a and b flips the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1).
inline AtVector AiV3Cross(const AtVector& a, const AtVector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector of length zero comes back unchanged.
inline AtVector AiV3Normalize(const AtVector& a) {
    const float length = AiV3Length(a);
    // Avoids dividing by zero. Tiny vectors land here too: 1e-30 squared underflows to 0 in a
    // float, so callers cannot count on unit length for every input.
    if (length == 0.0f) return a;
    return a * (1.0f / length);
}
// Tests each component on its own rather than the length: (0.00009, 0.00009, 0.00009) passes
// although its length is about 0.00016.
inline bool AiV3IsSmall(const AtVector& a, float epsilon = AI_EPSILON) {
    return std::fabs(a.x) < epsilon && std::fabs(a.y) < epsilon && std::fabs(a.z) < epsilon;
}
inline float AiV2Dot(const AtVector2& a, const AtVector2& b) { return a.x * b.x + a.y * b.y; }
inline float AiV2Length(const AtVector2& a) { return std::sqrt(AiV2Dot(a, a)); }
inline float AiV2Dist(const AtVector2& a, const AtVector2& b) { return AiV2Length(a - b); }

// fmax passes over a NaN when the other value is a number, so one bad channel does not hide the
// rest.
inline float AiColorMaxRGB(const AtRGB& c) { return std::fmax(std::fmax(c.r, c.g), c.b); }
inline float AiColorMaxRGB(const AtRGBA& c) { return AiColorMaxRGB(c.rgb()); }
// Mean of the three channels.
inline float AiColorToGrey(const AtRGB& c) { return ((c.r + c.g) + c.b) / 3.0f; }
inline float AiColorToGrey(const AtRGBA& c) { return AiColorToGrey(c.rgb()); }

// Bias curve: 0 for t <= 0, t for b = 0.5, else t^(log(b)/log(0.5)).
inline float AiBias(float t, float b) {
    // Needed before the power below, since a negative base with a fractional exponent gives NaN.
    if (t <= 0.0f) return 0.0f;
    if (b == 0.5f) return t;
    // The factor is 1 / ln(0.5), which turns ln(b) into the exponent. For b = 0.25 the exponent is
    // -1.386294 * -1.442695 = 2, so t = 0.5 gives 0.25. b must be above 0 for the logarithm.
    return powf(t, logf(b) * -1.442695f);
}
inline float AiFastExp(float x) { return std::exp(x); }

inline AtVector AiM4PointByMatrixMult(const AtMatrix& m, const AtVector& p) {
    const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    const float z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
    const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
    // An affine matrix gives w = 1 and skips the division. With w = 0 the point has no finite
    // image and comes back undivided; with w = 2, x = 6 becomes 3.
    if (w != 1.0f && w != 0.0f) return {x / w, y / w, z / w};
    return {x, y, z};
}
// Leaves out the last row, so directions are rotated and scaled but not moved. Under uneven
// scaling, normals need the inverse transpose instead.
inline AtVector AiM4VectorByMatrixMult(const AtMatrix& m, const AtVector& v) {
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
            v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}
AI_API AtMatrix AiM4Identity();
// Because points are row vectors, the product a * b applies a first and b second.
AI_API AtMatrix AiM4Mult(const AtMatrix& a, const AtMatrix& b);
AI_API AtMatrix AiM4Invert(const AtMatrix& m);
