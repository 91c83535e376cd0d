// The ray-traced scene (Embree), probes and the camera matrices.
#include "render_internal.h"
#include <embree3/rtcore.h>
#include <algorithm>
#include <cmath>
#include <atomic>

namespace host {

// Owns the Embree device and scene built for one universe. The shape and shader nodes are borrowed
// from that universe, so a Scene must not be traced after the universe is gone. The atomic member
// makes the class non-copyable, which keeps the two handles from being released twice.
class Scene {
public:
    AtUniverse* universe = nullptr;
    struct Geometry {
        AtNode* shape;
        AtNode* shader;
    };
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    // build_scene grows this list until an id it gets from Embree is a valid index; gaps hold null
    // pointers.
    std::vector<Geometry> geometries;  // by Embree geometry id
    // Mutable because the trace functions take a const Scene, atomic because several threads may
    // trace at once. It starts false with a new Scene, so the warning can appear again after the
    // next build_scene.
    mutable std::atomic<bool> warned_untraceable{false};

    ~Scene() {
        if (scene) rtcReleaseScene(scene);
        if (device) rtcReleaseDevice(device);
    }
};

namespace {

// The largest coordinate the tracer takes (Embree's bound on ray and vertex values).
constexpr float traceable_limit = 1.0e18f;

// Infinity fails too, while the limit itself passes.
bool traceable(float v) { return std::fabs(v) <= traceable_limit; }  // a NaN is not
bool traceable(const AtVector& v) { return traceable(v.x) && traceable(v.y) && traceable(v.z); }

// Whether a ray can be handed to the tracer; one that cannot is skipped, with one warning a
// render.
bool traceable_ray(const Scene& scene, const AtVector& origin, const AtVector& dir, float tnear, float tfar) {
    // tfar may be infinite, for a ray with no end, so it is tested for NaN alone. The comparison
    // tnear >= 0 is false for a NaN and so refuses it.
    if (traceable(origin) && traceable(dir) && tnear >= 0.0f && traceable(tnear) && !std::isnan(tfar)) return true;
    // exchange returns the old value, so when several threads get here together just one of them
    // sees false and prints.
    if (!scene.warned_untraceable.exchange(true))
        AiMsgWarning("a ray from (%g, %g, %g) lies beyond the coordinates the tracer takes (%g); such rays are "
                     "skipped", static_cast<double>(origin.x), static_cast<double>(origin.y),
                     static_cast<double>(origin.z), static_cast<double>(traceable_limit));
    return false;
}

AtVector transform_point(const AtMatrix& m, const AtVector& p) { return AiM4PointByMatrixMult(m, p); }
// Points are row vectors here, so the transposed inverse is applied by running along the rows of
// inv. Translation plays no part. With a scale of 2 in x, inv[0][0] is 0.5 and the normal (1, 1,
// 0) becomes (0.5, 1, 0) before it is normalised, which keeps it perpendicular to the stretched
// surface.
AtVector transform_normal(const AtMatrix& m, const AtVector& n) {
    // normals go with the inverse transpose
    const AtMatrix inv = AiM4Invert(m);
    return AiV3Normalize({n.x * inv[0][0] + n.y * inv[0][1] + n.z * inv[0][2],
                          n.x * inv[1][0] + n.y * inv[1][1] + n.z * inv[1][2],
                          n.x * inv[2][0] + n.y * inv[2][1] + n.z * inv[2][2]});
}
// The cube root of the 3x3 determinant is the geometric mean of the axis scales: 1, 2 and 4 give 8
// and so 2. A sphere or disk thus stays round under uneven scaling. fabs keeps a mirroring matrix
// from turning the radius negative.
float uniform_scale(const AtMatrix& m) {
    return std::cbrt(std::fabs(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])));
}

// Two perpendicular unit vectors to n.
void basis(const AtVector& n, AtVector& u, AtVector& v) {
    // The helper axis must not be nearly parallel to n, or the cross product would shrink towards
    // zero and lose its direction. n must have unit length.
    const AtVector a = std::fabs(n.x) > 0.9f ? AtVector(0, 1, 0) : AtVector(1, 0, 0);
    u = AiV3Normalize(AiV3Cross(n, a));
    // n and u are perpendicular unit vectors, so their cross product has unit length already.
    v = AiV3Cross(n, u);
}

// Builds a geometry of one point, stored as x, y, z and radius in 16 bytes. It is returned
// uncommitted with one reference, which build_scene releases after attaching it.
RTCGeometry point_geometry(RTCDevice device, RTCGeometryType type, const AtVector& c, float r, const AtVector* n) {
    RTCGeometry g = rtcNewGeometry(device, type);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 16, 1));
    v[0] = c.x, v[1] = c.y, v[2] = c.z, v[3] = r;
    // Oriented discs need a normal buffer; spheres pass null and go without.
    if (n) {
        auto* nb = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_NORMAL, 0, RTC_FORMAT_FLOAT3, 12, 1));
        nb[0] = n->x, nb[1] = n->y, nb[2] = n->z;
    }
    return g;
}

// Points must already be in world space, and indices must hold three valid entries per triangle,
// since nothing is checked here.
RTCGeometry triangle_geometry(RTCDevice device, const std::vector<AtVector>& points,
                              const std::vector<uint32_t>& indices) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // The buffer gets room for at least one vertex, so its size is not zero even for an empty
    // point list.
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, std::max<size_t>(points.size(), 1)));
    for (size_t i = 0; i < points.size(); ++i) v[3 * i] = points[i].x, v[3 * i + 1] = points[i].y, v[3 * i + 2] = points[i].z;
    // The count is in triangles: the six indices of a plane give two.
    auto* idx = static_cast<uint32_t*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, indices.size() / 3));
    std::copy(indices.begin(), indices.end(), idx);
    return g;
}

// Turns the faces into triangles with vertices in world space. The element count of vlist covers
// one motion key, so the mesh is built from the first key alone. Vertices that no face uses are
// still copied, because the indices refer to positions in vlist.
RTCGeometry polymesh_geometry(RTCDevice device, AtNode* node, const AtMatrix& m) {
    const AtArray* vlist = AiNodeGetArray(node, AtString("vlist"));
    const AtArray* nsides = AiNodeGetArray(node, AtString("nsides"));
    const AtArray* vidx = AiNodeGetArray(node, AtString("vidxlist"));
    std::vector<AtVector> points;
    for (uint32_t i = 0; i < AiArrayGetNumElements(vlist); ++i) points.push_back(transform_point(m, AiArrayGetVec(vlist, i)));
    std::vector<uint32_t> tris;
    const uint32_t nidx = AiArrayGetNumElements(vidx);
    auto index = [&](uint32_t k) { return AiArrayGetUInt(vidx, k); };
    auto valid = [&](uint32_t a) { return a < points.size(); };
    uint32_t start = 0;
    // Without nsides the index list is read as plain triangles: 12 indices make 4 faces.
    const uint32_t faces = AiArrayGetNumElements(nsides) ? AiArrayGetNumElements(nsides) : nidx / 3;
    for (uint32_t f = 0; f < faces; ++f) {
        const uint32_t n = AiArrayGetNumElements(nsides) ? AiArrayGetUInt(nsides, f) : 3;
        // A face that wants more corners than are left ends the mesh, keeping the triangles made
        // so far. start is at most nidx, so the subtraction cannot wrap, while start + n could.
        if (n > nidx - start) break;
        // A fan around the first corner: five corners give (0,1,2), (0,2,3) and (0,3,4). A face
        // with fewer than three gives no triangle, but its corners are still stepped over below.
        for (uint32_t k = 1; k + 1 < n; ++k) {
            const uint32_t a = index(start), b = index(start + k), c = index(start + k + 1);
            // An index beyond vlist costs just the triangles that use it, not the whole face or
            // mesh.
            if (valid(a) && valid(b) && valid(c)) tris.insert(tris.end(), {a, b, c});
        }
        start += n;
    }
    if (tris.empty()) return nullptr;
    return triangle_geometry(device, points, tris);
}

// The node's matrix is baked into the geometry, since the scene holds no instances. A null result
// means there is nothing to trace, and build_scene then skips the node. Coordinates must have
// passed geometry_traceable before.
RTCGeometry make_geometry(RTCDevice device, AtNode* node, Builtin kind) {
    const AtMatrix m = AiNodeGetMatrix(node, AtString("matrix"));
    switch (kind) {
        case Builtin::Sphere: {
            const AtVector c = transform_point(m, AiNodeGetVec(node, AtString("center")));
            const float r = AiNodeGetFlt(node, AtString("radius")) * uniform_scale(m);
            // The comparison turns away a zero, negative or NaN radius alike; a matrix that
            // flattens space gives a scale of 0 and ends here too.
            return r > 0 ? point_geometry(device, RTC_GEOMETRY_TYPE_SPHERE_POINT, c, r, nullptr) : nullptr;
        }
        case Builtin::Disk: {
            const AtVector c = transform_point(m, AiNodeGetVec(node, AtString("center")));
            const AtVector n = transform_normal(m, AiNodeGetVec(node, AtString("normal")));
            const float r = AiNodeGetFlt(node, AtString("radius")) * uniform_scale(m);
            return r > 0 ? point_geometry(device, RTC_GEOMETRY_TYPE_ORIENTED_DISC_POINT, c, r, &n) : nullptr;
        }
        case Builtin::Plane: {
            // A square far larger than any test scene.
            const AtVector p = transform_point(m, AiNodeGetVec(node, AtString("point")));
            const AtVector n = transform_normal(m, AiNodeGetVec(node, AtString("normal")));
            AtVector u, v;
            basis(n, u, v);
            // Half the side of the square. geometry_traceable repeats this number, so change both
            // together.
            const float s = 1.0e5f;
            // The corners go round the square in order, and the two triangles share the diagonal
            // from corner 0 to corner 2.
            return triangle_geometry(device, {p - u * s - v * s, p + u * s - v * s, p + u * s + v * s, p - u * s + v * s},
                                     {0, 1, 2, 0, 2, 3});
        }
        case Builtin::Polymesh: return polymesh_geometry(device, node, m);
        default: return nullptr;
    }
}

// Whether every point, radius and normal of a shape lies within the tracer's coordinates.
bool geometry_traceable(AtNode* node, Builtin kind) {
    // Works out positions and sizes with the same formulas as make_geometry. A change to how a
    // shape is built there has to be followed here, or the check would test other numbers than
    // Embree receives.
    const AtMatrix m = AiNodeGetMatrix(node, AtString("matrix"));
    switch (kind) {
        case Builtin::Sphere:
        case Builtin::Disk:
            return traceable(transform_point(m, AiNodeGetVec(node, AtString("center")))) &&
                   traceable(AiNodeGetFlt(node, AtString("radius")) * uniform_scale(m));
        case Builtin::Plane: {
            const AtVector p = transform_point(m, AiNodeGetVec(node, AtString("point")));
            return traceable(p + AtVector(1.0e5f, 1.0e5f, 1.0e5f)) && traceable(p - AtVector(1.0e5f, 1.0e5f, 1.0e5f)) &&
                   traceable(transform_normal(m, AiNodeGetVec(node, AtString("normal"))));
        }
        case Builtin::Polymesh: {
            const AtArray* vlist = AiNodeGetArray(node, AtString("vlist"));
            for (uint32_t i = 0; i < AiArrayGetNumElements(vlist); ++i)
                if (!traceable(transform_point(m, AiArrayGetVec(vlist, i)))) return false;
            return true;
        }
        // Other kinds pass, and make_geometry then returns null for them.
        default: return true;
    }
}

// The gap between neighbouring floats grows with their size, so a fixed offset would vanish far
// from the centre. An origin at (0, 250, 0) gives 0.025; within one unit of the centre the offset
// stays 0.0001.
float start_offset(const AtVector& origin) {
    const float size = std::max({1.0f, std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
    return 1.0e-4f * size;
}

// Guards probe_owner and the changes to probe_current, so that the two stay in step.
std::mutex probe_mutex;
std::shared_ptr<Scene> probe_owner;
// The scene held by probe_owner, as a raw pointer that AiTraceProbe reads without taking the lock.
// It keeps nothing alive, so a scene has to stay installed while probes run on it.
std::atomic<const Scene*> probe_current{nullptr};

// The direction is passed on unnormalised, so tnear, tfar and the hit distance count in lengths of
// d. The full mask lets the ray meet geometry whatever its mask.
void fill_ray(RTCRay& ray, const AtVector& o, const AtVector& d, float tnear, float tfar) {
    ray.org_x = o.x, ray.org_y = o.y, ray.org_z = o.z;
    ray.dir_x = d.x, ray.dir_y = d.y, ray.dir_z = d.z;
    ray.tnear = tnear;
    ray.tfar = tfar;
    ray.time = 0;
    ray.mask = 0xFFFFFFFFu;
    ray.id = 0;
    ray.flags = 0;
}

}  // namespace

// Builds a traceable copy of the universe's shapes. Later edits to the nodes do not reach it until
// it is built again. resolve must yield a universe here, because its nodes are read straight away.
std::shared_ptr<Scene> build_scene(AtUniverse* universe) {
    auto scene = std::make_shared<Scene>();
    scene->universe = resolve(universe);
    scene->device = rtcNewDevice("threads=1");
    scene->scene = rtcNewScene(scene->device);
    // Robust mode gives up some speed so that rays do not slip through shared edges, such as the
    // diagonals of a fan.
    rtcSetSceneFlags(scene->scene, RTC_SCENE_FLAG_ROBUST);
    AtUniverse* u = resolve(universe);
    for (auto& owned : u->nodes) {
        AtNode* node = owned.get();
        const Builtin kind = builtin_kind(node);
        if (!is_shape(kind)) continue;
        if (!geometry_traceable(node, kind)) {
            AiMsgWarning("%s lies beyond the coordinates the tracer takes (%g); it is left out of the render",
                         AiNodeGetName(node), static_cast<double>(traceable_limit));
            continue;
        }
        RTCGeometry g = make_geometry(scene->device, node, kind);
        if (!g) continue;
        // Embree takes up the buffers at commit, so this has to follow the filling and come before
        // the scene's own commit.
        rtcCommitGeometry(g);
        const unsigned id = rtcAttachGeometry(scene->scene, g);
        // The scene holds its own reference after attaching, so dropping this one leaves it as the
        // owner.
        rtcReleaseGeometry(g);
        if (scene->geometries.size() <= id) scene->geometries.resize(id + 1, {nullptr, nullptr});
        scene->geometries[id] = {node, static_cast<AtNode*>(AiNodeGetPtr(node, AtString("shader")))};
    }
    // Attached geometry can be traced after this commit, so it stands after the last attach.
    rtcCommitScene(scene->scene);
    return scene;
}

// Finds the nearest hit between tnear and tfar. hit is written just when the result is true.
bool scene_intersect(const Scene& scene, const AtVector& origin, const AtVector& dir, float tnear, float tfar, Hit& hit) {
    // Written as a negation so that a NaN in either bound also counts as an empty range.
    if (!(tfar > tnear) || (dir.x == 0 && dir.y == 0 && dir.z == 0)) return false;
    if (!traceable_ray(scene, origin, dir, tnear, tfar)) return false;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh;
    fill_ray(rh.ray, origin, dir, tnear, tfar);
    // Embree leaves this field alone on a miss, so the invalid id must be set first for the test
    // after the call to work.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene.scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    // Embree shortens tfar to the hit. The value counts in lengths of dir: with dir (0, 0, 2), a t
    // of 3 is 6 units away.
    hit.t = rh.ray.tfar;
    hit.P = origin + dir * hit.t;
    // Embree's normal is not of unit length. It is not turned towards the ray either, so a hit
    // from behind has it pointing away.
    hit.Ng = AiV3Normalize(AtVector(rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z));
    hit.N = hit.Ng;
    const Scene::Geometry& g = scene.geometries[rh.hit.geomID];
    hit.shape = g.shape;
    hit.shader = g.shader;
    return true;
}

// Asks whether something lies in the range, which lets Embree stop at the first hit it finds. A
// ray that is empty or cannot be traced counts as unblocked.
bool scene_occluded(const Scene& scene, const AtVector& origin, const AtVector& dir, float tnear, float tfar) {
    if (!(tfar > tnear) || (dir.x == 0 && dir.y == 0 && dir.z == 0)) return false;
    if (!traceable_ray(scene, origin, dir, tnear, tfar)) return false;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray;
    fill_ray(ray, origin, dir, tnear, tfar);
    rtcOccluded1(scene.scene, &context, &ray);
    return ray.tfar < 0.0f;  // Embree marks an occluded ray with -inf
}

// The universe's destroy hook: the probe scene goes with the universe it was built from.
static void release_probe_scene(const AtUniverse* universe) {
    std::shared_ptr<Scene> released;  // destroyed after the lock is let go
    std::lock_guard<std::mutex> lock(probe_mutex);
    // A universe keeps its hook after its scene has been replaced, so the hook may run when the
    // probe scene belongs to another universe; that one is left alone.
    if (!probe_owner || probe_owner->universe != universe) return;
    probe_current = nullptr;
    released = std::move(probe_owner);
}
// Passing null removes the current scene.
void set_probe_scene(std::shared_ptr<Scene> scene) {
    if (scene && scene->universe) scene->universe->on_destroy = release_probe_scene;
    std::lock_guard<std::mutex> lock(probe_mutex);
    // The raw pointer is read before the move below leaves scene empty.
    probe_current = scene.get();
    probe_owner = std::move(scene);
}
// The returned copy shares ownership, so the caller's scene survives a later replacement.
std::shared_ptr<Scene> probe_scene() {
    std::lock_guard<std::mutex> lock(probe_mutex);
    return probe_owner;
}

}  // namespace host

// Has to run before AiTraceProbe can hit anything, and again after shapes change.
void AiHostPrepareScene(AtUniverse* universe) { host::set_probe_scene(host::build_scene(universe)); }

// The caller owns the result and gives it back through AiShaderGlobalsDestroy.
AtShaderGlobals* AiShaderGlobals() { return new AtShaderGlobals(); }
void AiShaderGlobalsDestroy(AtShaderGlobals* sg) { delete sg; }

// Without sg the ray's time is 0. mindist starts at 0, and AiTraceProbe raises it to its own start
// offset.
AtRay AiMakeRay(unsigned type, const AtVector& origin, const AtVector* dir, double maxdist, const AtShaderGlobals* sg) {
    AtRay ray;
    ray.type = type;
    ray.origin = origin;
    ray.dir = dir ? *dir : AtVector();
    ray.mindist = 0;
    ray.maxdist = maxdist;
    ray.sg = sg;
    ray.time = sg ? sg->time : 0.0f;
    return ray;
}

// Without hit_sg this is a plain occlusion test. With it, the nearest hit is written there; on a
// miss it is left as it was.
bool AiTraceProbe(const AtRay& ray, AtShaderGlobals* hit_sg) {
    const host::Scene* scene = host::probe_current.load();
    if (!scene) return false;
    // Start past the surface the probe leaves from.
    const float tnear = std::max(static_cast<float>(ray.mindist), host::start_offset(ray.origin));
    // mindist and maxdist are distances, but the tracer counts in lengths of the direction. With
    // dir (0, 0, 2) a maxdist of 10 becomes a tfar of 5, and a hit at t = 3 goes back out as Rl =
    // 6.
    const float length = AiV3Length(ray.dir);
    if (length == 0.0f) return false;
    const float tfar = static_cast<float>(ray.maxdist) / length;
    if (!hit_sg) return host::scene_occluded(*scene, ray.origin, ray.dir, tnear / length, tfar);
    host::Hit hit;
    if (!host::scene_intersect(*scene, ray.origin, ray.dir, tnear / length, tfar, hit)) return false;
    hit_sg->Ro = ray.origin;
    hit_sg->Rd = ray.dir;
    hit_sg->P = hit.P;
    hit_sg->N = hit.N;
    hit_sg->Ng = hit.Ng;
    hit_sg->Rl = hit.t * length;
    hit_sg->Op = hit.shape;
    hit_sg->shader = hit.shader;
    return true;
}

namespace {
const AtString s_matrix("matrix"), s_shutter_start("shutter_start"), s_shutter_end("shutter_end");

// The motion keys of a camera's "matrix", interpolated at a time in its shutter.
AtMatrix matrix_at(const AtNode* node, float time) {
    // The keys are taken as evenly spread from shutter_start to shutter_end.
    const AtArray* keys = AiNodeGetArray(node, s_matrix);
    const uint32_t n = keys ? AiArrayGetNumKeys(keys) : 0;
    // Without usable keys the plain matrix is read instead.
    if (!keys || AiArrayGetNumElements(keys) == 0 || n == 0) return AiNodeGetMatrix(node, s_matrix);
    if (n == 1) return AiArrayGetMtx(keys, 0);
    const float start = AiNodeGetFlt(node, s_shutter_start);
    const float end = AiNodeGetFlt(node, s_shutter_end);
    // A shutter of no length, or one that ends before it starts, uses the first key.
    float t = end > start ? (time - start) / (end - start) : 0.0f;
    // Clamping holds times outside the shutter at the first or last key. With three keys, a
    // shutter from 0 to 1 and time 0.75, t is 1.5, so k is 1 and f is 0.5: halfway between keys 1
    // and 2.
    t = std::min(1.0f, std::max(0.0f, t)) * static_cast<float>(n - 1);
    // At the shutter's end t equals n - 1; stopping at n - 2 keeps key k + 1 inside the array, and
    // f becomes 1.
    const uint32_t k = std::min(n - 2, static_cast<uint32_t>(t));
    const float f = t - static_cast<float>(k);
    // Keys are stored one after another, so this is the first element of key k.
    const AtMatrix a = AiArrayGetMtx(keys, k * AiArrayGetNumElements(keys));
    const AtMatrix b = AiArrayGetMtx(keys, (k + 1) * AiArrayGetNumElements(keys));
    AtMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = a[r][c] + (b[r][c] - a[r][c]) * f;
    return out;
}
}  // namespace

// A null node gives a default AtMatrix.
void AiCameraToWorldMatrix(const AtNode* node, float time, AtMatrix& out) {
    out = node ? matrix_at(node, time) : AtMatrix();
}
// Inverts after interpolating, so that for the same node and time this undoes
// AiCameraToWorldMatrix.
void AiWorldToCameraMatrix(const AtNode* node, float time, AtMatrix& out) {
    out = AiM4Invert(node ? matrix_at(node, time) : AtMatrix());
}
