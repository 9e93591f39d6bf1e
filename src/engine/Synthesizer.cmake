# tts_engine: the synthesizer over the network modules and the front ends;
# tts_cli: the command-line program.
set(engine_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(tts_engine STATIC ${engine_dir}/SynthesizerTrn.cpp ${engine_dir}/SynthesizerTrn_frontend.cpp)
target_include_directories(tts_engine PUBLIC ${engine_dir})
target_link_libraries(tts_engine PUBLIC
  tts_nn tts_frontend_zh tts_segmenter tts_tn tts_frontend_en)
tts_warnings(tts_engine)

add_executable(tts_cli ${engine_dir}/main.cpp)
target_link_libraries(tts_cli PRIVATE tts_engine)
tts_warnings(tts_cli)
