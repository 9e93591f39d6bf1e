# segmenter_full_resources(<target> <out_dir>): a target that builds the
# full-size segmenter resources into <out_dir> with build_resources.py.
function(segmenter_full_resources target out_dir)
  set(script ${PROJECT_SOURCE_DIR}/tools/segmenter/build_resources.py)
  set(outputs
    ${out_dir}/dictionary.txt ${out_dir}/hmm_model.txt ${out_dir}/user_dictionary.txt
    ${out_dir}/idf.txt ${out_dir}/stop_words.txt)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${TTS_PYTHON} ${script} --out ${out_dir}
    DEPENDS ${script}
      ${PROJECT_SOURCE_DIR}/tools/segmenter/user_dict.txt
      ${PROJECT_SOURCE_DIR}/tools/segmenter/stop_words.txt
    COMMENT "Building the full-size segmenter resources"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
