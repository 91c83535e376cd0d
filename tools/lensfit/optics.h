#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

namespace lensfit {

// Glass from nd and Vd, dispersion by a two-term Cauchy fit through the d, F and C lines.
struct Glass {
    double nd = 1.0;
    double vd = 0.0; // 0 for air
    double index(double lambda_um) const;
};

struct Surface {
    double radius = 0.0;    // signed, 0 for a plane; centre behind the surface when positive
    double thickness = 0.0; // to the next surface (toward the sensor)
    Glass glass;            // medium behind the surface
    double semi_diameter = 1e30;
};

// One family file: the surfaces at f = 100 and the header values.
struct Family {
    std::string name;
    bool patent = false;
    double k = 1.0;
    std::vector<Surface> surfaces;
    int stop_gap = 0; // 0-based surface index whose rear gap holds the stop
    double stop_fraction = 0.5;
    std::vector<std::pair<int, double>> designs; // lens id, focal length
    // targets at f = 100 (base families)
    double t_vertex = 0, t_bfd = 0, t_r1 = 0, t_rlast = 0, t_outer_sd = 0, t_inner_sd = 0, t_stop_sd = 0, t_fnum = 0;
    std::vector<std::string> header; // comment lines, kept for the record
};

bool read_family(const std::string& path, Family& fam, std::string& error);
std::string format_family(const Family& fam, const std::vector<std::string>& extra_comments);

// A lens in the lens frame: front vertex at z = 0, surfaces toward -z, sensor plane behind.
struct Lens {
    std::vector<Surface> surfaces;
    std::vector<double> vertex_z;
    double stop_z = 0.0;
    double stop_radius = 1e30;
    int stop_gap = 0;
    double sensor_z = 0.0;
    double vertex_length() const { return -vertex_z.back(); }
};

// The thinnest air gap and glass a lens maker would build, in mm: an air gap of 0.01 mm at every
// height, and a glass element 0.5 mm thick at every height up to its edge (the thinnest edge small
// elements are still ground to; a real lens keeps more).
constexpr double min_air_gap_mm = 0.01;
constexpr double min_glass_thickness_mm = 0.5;

// Where two neighbouring surfaces come too close, or a surface cannot reach its clear radius.
struct GeometryFault {
    int surface = -1;     // the front one of the two, or the surface (0-based from the front)
    double height = 0.0;  // where the clearance is smallest
    double clearance = 0.0; // the axial distance between the two surfaces there, mm
    double minimum = 0.0;   // what that gap must keep
    bool glass = false;     // the two bound a glass element
    bool beyond_sphere = false; // the clear radius exceeds the surface's radius of curvature
};

// Sag of a surface at height h toward the sensor (positive when it bends back), false beyond |R|.
bool surface_sag(double radius, double h, double& sag);

// How a surface is taken past its own clear radius: edged flat at the sag it has there, or, for
// the two faces of one glass element, as ground to the element's edge (each face flat or on its
// sphere, whichever leaves more glass).
enum class EdgeForm { flat, as_ground };

// The smallest axial distance between surfaces i and i + 1 up to the larger of their clear
// radii, past its own clear radius a surface taken in the given form, and the height where it
// is. False when one of them cannot reach its clear radius.
bool smallest_clearance(const Lens& lens, int i, double& clearance, double& height, EdgeForm form);

// Checks every surface against its clear radius, then every pair of neighbouring surfaces as
// smallest_clearance measures them (lengths in mm). Returns false with the worst fault.
bool check_geometry(const Lens& lens, GeometryFault& fault);
std::string describe_fault(const GeometryFault& fault);

Lens make_lens(const std::vector<Surface>& surfaces, int stop_gap, double stop_fraction, double scale,
               double back_distance);

struct TraceResult {
    bool reached_stop = false;
    bool reached_front = false; // geometrically traced through every surface
    bool passed = false;        // and inside every semi-diameter and the stop
    Eigen::Vector3d stop_pos = Eigen::Vector3d::Zero(), stop_dir = Eigen::Vector3d::Zero();
    Eigen::Vector3d exit_pos = Eigen::Vector3d::Zero(), exit_dir = Eigen::Vector3d::Zero(); // on the front surface
    double transmittance = 0.0;         // Fresnel product over the surfaces passed
};

// Traces a ray from the sensor plane (position p, unit direction d toward +z) to the front.
// heights, when given, receives the ray height at each surface (index of the surface).
void trace_from_sensor(const Lens& lens, const Eigen::Vector3d& p, const Eigen::Vector3d& d, double lambda,
                       TraceResult& r, std::vector<double>* heights = nullptr);

// Direction (dx, dy) from sensor point (x, y) whose ray crosses the stop plane at (ax, ay).
bool aim_at_stop(const Lens& lens, double x, double y, double ax, double ay, double lambda, double& dx,
                 double& dy);

// The ray from sensor point (x, y) aimed at stop point (ax, ay), from the paraxial guess, and
// traced to the front (heights as trace_from_sensor gives them); false where it cannot be aimed.
// direction, when given, receives the aimed direction's x and y components.
bool trace_aimed(const Lens& lens, double x, double y, double ax, double ay, double lambda, TraceResult& r,
                 std::vector<double>* heights = nullptr, double direction[2] = nullptr);

// Paraxial data in the usual direction (scene to sensor): focal length and back focal distance.
struct Paraxial {
    double efl = 0, bfd = 0;
};
Paraxial paraxial(const std::vector<Surface>& s, double lambda);

// 2x2 paraxial matrix from the sensor plane (height, slope) to the front vertex plane.
Eigen::Matrix2d paraxial_sensor_to_front(const Lens& lens, double lambda);
// Same from the sensor plane to the stop plane.
Eigen::Matrix2d paraxial_sensor_to_stop(const Lens& lens, double lambda);

} // namespace lensfit
