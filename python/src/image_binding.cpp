// brevlink._brevlink._parse_image: the tool's image reader for
// brevlink.load_image, which reads the file itself.
#include <pybind11/pybind11.h>

#include "image/image_file.h"
#include "python/src/py_object.h"

namespace py = pybind11;

namespace brevlink::python {

void BindImage(py::module_& m) {
  m.def(
      "_parse_image",
      [](const py::handle& data, const std::string& name, uint64_t raw_address) {
        // Converted outside the try, so an error about the argument itself is not caught as an
        // ImageError.
        const TB bytes = python::BytesOf(data, "data");
        image::Image img;
        try {
          img = image::ParseImage({bytes.data(), bytes.size()}, name, raw_address);
        } catch (const image::ImageError& e) {
          // Only ImageError becomes ValueError here; other exceptions go on to pybind11's own
          // translation.
          throw py::value_error(e.what());
        }
        py::list regions;
        // Each region becomes an (address, bytes) pair in the image's order. py::bytes copies the
        // data, so the result stays valid once img is destroyed on return; an image without
        // regions gives an empty list.
        for (const auto& r : img.regions)
          regions.append(
              py::make_tuple(r.address, py::bytes(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size())));
        return py::make_tuple(image::FormatName(img.format), regions);
      },
      py::arg("data"), py::arg("name"), py::arg("raw_address") = 0,
      "(format, [(address, bytes), ...]) of an image file's content; ValueError when it is malformed.");
}

}  // namespace brevlink::python
