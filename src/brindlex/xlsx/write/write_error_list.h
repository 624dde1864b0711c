// The only place the package writing errors are written down: one row per kind,
// in their fixed order (the kind byte is the row index).
#pragma once

// X(Variant, code text, message)
#define BX_XLSX_WRITE_ERRORS(X)                                                                                      \
    X(Io, "xlsx.write.io", "failed to write XLSX output")                                                            \
    X(InvalidPackagePlan, "xlsx.write.invalid_package_plan", "invalid XLSX package write plan")                      \
    X(SourceIdentityMismatch, "xlsx.write.source_identity_mismatch",                                                 \
      "write plan does not belong to the supplied source package")                                                   \
    X(StaleSemanticRevision, "xlsx.write.stale_semantic_revision",                                                   \
      "calculation was produced for an older workbook revision")                                                     \
    X(IncompleteCalculation, "xlsx.write.incomplete_calculation",                                                    \
      "calculation is incomplete under the selected write policy")                                                   \
    X(UnsupportedResultMaterialization, "xlsx.write.unsupported_result_materialization",                             \
      "calculation result cannot be represented by the XLSX writer")                                                 \
    X(OutputKindMismatch, "xlsx.write.output_kind_mismatch",                                                         \
      "output extension or package kind is incompatible with preserved content")                                     \
    X(UnsupportedPreservation, "xlsx.write.unsupported_preservation",                                                \
      "required package content cannot be preserved safely")                                                         \
    X(ConflictingPartOperation, "xlsx.write.conflicting_part_operation",                                             \
      "multiple write operations target the same package part")                                                      \
    X(DanglingRelationship, "xlsx.write.dangling_relationship",                                                      \
      "generated package relationship does not resolve to a valid target")                                           \
    X(InvalidGeneratedXml, "xlsx.write.invalid_generated_xml", "generated XLSX XML is invalid")                      \
    X(DestinationExists, "xlsx.write.destination_exists", "destination already exists")                              \
    X(AtomicReplaceFailed, "xlsx.write.atomic_replace_failed", "atomic destination replacement failed")              \
    X(ResourceLimitExceeded, "xlsx.write.resource_limit_exceeded", "XLSX write resource limit exceeded")             \
    X(OutputVerificationFailed, "xlsx.write.output_verification_failed", "written XLSX output failed verification")
