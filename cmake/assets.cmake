# Embedded web assets: the asset packer (a build tool run on the build
# machine) and lumdra_pack_assets(), which turns a built web UI folder into
# generated C++ source of an asset store.
#
# Include after find_package(OpenSSL) and find_package(Threads). Defines the
# targets lumdra-asset-packer (placed in the top build folder) and the
# imported targets PkgConfig::LUMDRA_BROTLIENC and PkgConfig::LUMDRA_BROTLIDEC;
# whatever compiles src/app/asset_store.cpp links the decoder.

find_package(PkgConfig REQUIRED)
pkg_check_modules(LUMDRA_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(LUMDRA_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

get_filename_component(_lumdra_assets_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

file(GLOB _lumdra_packer_sources CONFIGURE_DEPENDS "${_lumdra_assets_root}/tools/asset-packer/*.cpp")
add_executable(lumdra-asset-packer ${_lumdra_packer_sources})
target_include_directories(lumdra-asset-packer PRIVATE "${_lumdra_assets_root}/src")
target_link_libraries(lumdra-asset-packer PRIVATE PkgConfig::LUMDRA_BROTLIENC OpenSSL::Crypto Threads::Threads)
set_target_properties(lumdra-asset-packer PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

# lumdra_pack_assets(<out_var> <dist_dir> <namespace> <output_cpp> [<depends>...])
#
# Adds a custom command that packs every file below <dist_dir> into
# <output_cpp>, which defines
#   const lumdra::assets::AssetTables& <namespace>::asset_tables() noexcept;
# and sets <out_var> to <output_cpp> for target_sources(). The command runs
# again when a file or folder below <dist_dir> changes, appears or goes (the
# folder is globbed at every build), when the packer changes, or when one of
# <depends> (e.g. the web UI build's output or stamp) changes. The packer
# rewrites <output_cpp> only when its text changes.
function(lumdra_pack_assets out_var dist_dir name_space output_cpp)
  get_filename_component(dist_dir "${dist_dir}" ABSOLUTE)
  file(GLOB_RECURSE _dist_entries LIST_DIRECTORIES true CONFIGURE_DEPENDS "${dist_dir}/*")
  set(_dist_deps ${_dist_entries})
  if(IS_DIRECTORY "${dist_dir}")
    # Folder times change when an entry is added or removed.
    list(APPEND _dist_deps "${dist_dir}")
  endif()
  add_custom_command(
    OUTPUT "${output_cpp}"
    COMMAND lumdra-asset-packer --dist "${dist_dir}" --out "${output_cpp}" --namespace "${name_space}"
    DEPENDS lumdra-asset-packer ${_dist_deps} ${ARGN}
    COMMENT "Packing web assets of ${dist_dir}"
    VERBATIM)
  set(${out_var} "${output_cpp}" PARENT_SCOPE)
endfunction()
