"""Damaged copies of the engine families' stand-ins: model folders from another export or a broken
download, which every engine must answer with its own error (or a correct result where the copy is
still a valid export).

Run after the gen_*.py scripts as `python3 damaged_variants.py OUTDIR`. For every entry of FAMILIES
it copies the entry's stand-in folder (hard links for the files it keeps) once per variant, rewrites
one model of it so that one named output comes out damaged, and writes
OUTDIR/damaged/<family>/<entry>-<variant>/ plus OUTDIR/damaged/<family>/variants.json, the list the
tests walk:

  {"name": "<entry>-<variant>", "entry": ..., "variant": ..., "folder": "<entry>-<variant>",
   "valid": true/false, "output": "<the damaged output>"}

and the same rows as tab-separated lines in variants.tsv.

Variants of a float output: zero-batch, zero-time, extra-dim, one-less-dim, extra-row, float64,
float16, int32, nan, infinity; of an int32 output: the shape ones, float32 and huge (ids far past
any table). An entry with `metadata` also gets metadata-<key> variants whose field disagrees with
the graph. float16 and float64 copies of a float32 output are valid exports.

Other families add rows to FAMILIES; the generator itself needs no change.
"""
import base64
import json
import os
import shutil
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

def _psi_base64(values):
    return base64.b64encode(np.asarray(values, dtype="<f4").tobytes()).decode("ascii")


# family -> entries. `source` is a folder below OUTDIR (or a single .onnx file), `model` the file
# inside it to damage (omitted for a single file), `output` the graph output, `time_axis` the
# output's time (or item) axis, `batch_axis` its batch axis (None: the output has none, the
# zero-batch and extra-row variants then work on axis 0 as well), `row_axis` the axis that gets the
# extra row (the batch axis by default), `metadata` {key: wrong value, or {key: value, ...} for
# fields that agree with each other but not with the graph}: fields of the model's own metadata, or
# of the folder's JSON file `metadata_file` when the entry names one; `variants` the only variants to
# make (all by default; a large output keeps to the ones that do not widen it).
FAMILIES = {
    "vocabulary": [
        {"entry": "ctc", "source": "ctc/parakeet-ctc-110m-coreml", "model": "AudioEncoder.mlmodelc/model.onnx",
         "output": "ctc_head_raw_output", "batch_axis": 0, "time_axis": 1, "vocab": {"file": "vocab.json", "format": "id_to_piece"}},
        {"entry": "ctc4", "source": "ctc/rank4", "model": "AudioEncoder.mlmodelc/model.onnx",
         "output": "ctc_head_output", "batch_axis": 0, "time_axis": 3, "row_axis": 2},
        {"entry": "mel", "source": "ctc/parakeet-ctc-110m-coreml", "model": "MelSpectrogram.mlmodelc/model.onnx",
         "output": "mel_length", "batch_axis": None, "time_axis": 0},
    ],
    "tts_styletts2": [
        {"entry": "t_en", "source": "tts_styletts2/styletts2", "model": "text_encoder_fp16.mlmodelc/model.onnx",
         "output": "t_en", "batch_axis": 0, "time_axis": 2},
        {"entry": "d_en", "source": "tts_styletts2/styletts2", "model": "bert_fp16.mlmodelc/model.onnx",
         "output": "d_en", "batch_axis": 0, "time_axis": 2},
        {"entry": "logits", "source": "tts_styletts2/styletts2", "model": "duration_predictor_fp16.mlmodelc/model.onnx",
         "output": "duration_logits", "batch_axis": 0, "time_axis": 1},
        {"entry": "f0", "source": "tts_styletts2/styletts2", "model": "fused_f0n_har_source.mlmodelc/model.onnx",
         "output": "f0_pred", "batch_axis": 0, "time_axis": 1},
        {"entry": "x_pre", "source": "tts_styletts2/styletts2", "model": "decoder_pre_fp16.mlmodelc/model.onnx",
         "output": "x_pre", "batch_axis": 0, "time_axis": 2},
        {"entry": "waveform", "source": "tts_styletts2/styletts2", "model": "decoder_upsample_fp16.mlmodelc/model.onnx",
         "output": "waveform", "batch_axis": 0, "time_axis": 1, "range": "audio"},
        {"entry": "ref_s", "source": "tts_styletts2/styletts2", "model": "ref_encoder_fp16.mlmodelc/model.onnx",
         "output": "ref_s", "batch_axis": 0, "time_axis": 1},
        {"entry": "s_pred", "source": "tts_styletts2/styletts2", "model": "fused_diffusion_sampler_fp16.mlmodelc/model.onnx",
         "output": "s_pred", "batch_axis": 0, "time_axis": 1},
    ],
    "tts_luxtts": [
        {"entry": "token_embeds", "source": "tts_luxtts/repo", "model": "gpu/TextEncoder.mlmodelc/model.onnx",
         "output": "token_embeds", "batch_axis": 0, "time_axis": 1},
        {"entry": "v", "source": "tts_luxtts/repo", "model": "gpu/FmDecoder.mlmodelc/model.onnx",
         "output": "v", "batch_axis": 0, "time_axis": 1},
        {"entry": "audio", "source": "tts_luxtts/repo", "model": "vocoder/Vocoder282.mlmodelc/model.onnx",
         "output": "audio", "batch_axis": 0, "time_axis": 1, "range": "audio"},
    ],
    "tts_inflect": [
        {"entry": "m_p", "source": "tts_inflect/micro", "model": "encoder.mlmodelc/model.onnx",
         "output": "m_p", "batch_axis": 0, "time_axis": 2},
        {"entry": "logw", "source": "tts_inflect/micro", "model": "encoder.mlmodelc/model.onnx",
         "output": "logw", "batch_axis": 0, "time_axis": 2},
        {"entry": "logs_p", "source": "tts_inflect/micro", "model": "encoder.mlmodelc/model.onnx",
         "output": "logs_p", "batch_axis": 0, "time_axis": 2},
        {"entry": "audio", "source": "tts_inflect/micro", "model": "synthesizer_f256.mlmodelc/model.onnx",
         "output": "audio", "batch_axis": 0, "time_axis": 1, "range": "audio"},
    ],
    "tts_neutts": [
        {"entry": "logits_last", "source": "tts_neutts/standard/neutts-2e",
         "model": "LM-Prefill-T768-M2048-fp16.mlmodelc/model.onnx", "output": "logits_last", "batch_axis": 0,
         "time_axis": 1, "metadata_file": "tokenizer.json",
         "typed_fields": ["model.vocab.\u0100", "model.vocab.\u0101", "model.vocab.\u0102", "model.vocab.\u0103"]},
        {"entry": "logits", "source": "tts_neutts/standard/neutts-2e",
         "model": "LM-Decode-M2048-fp16-stateful.mlmodelc/model.onnx", "output": "logits", "batch_axis": 0,
         "time_axis": 1},
        {"entry": "audio", "source": "tts_neutts/standard/neutts-2e", "model": "NeuCodec-Decoder-fp16.mlmodelc/model.onnx",
         "output": "audio", "batch_axis": 0, "time_axis": 1, "range": "audio"},
        {"entry": "kv_k", "source": "tts_neutts/standard/neutts-2e",
         "model": "LM-Prefill-T768-M2048-fp16.mlmodelc/model.onnx", "output": "kv_k", "batch_axis": 1,
         "time_axis": 3, "row_axis": 0},
    ],
    "tts_chatterbox": [
        {"entry": "logits", "source": "chatterbox/standard", "model": "T3-Prefill-T256-M1024-fp16.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 2},
        {"entry": "align", "source": "chatterbox/standard", "model": "T3-Prefill-T256-M1024-fp16.mlmodelc/model.onnx",
         "output": "align_attn", "batch_axis": 1, "time_axis": 2},
        {"entry": "mel", "source": "chatterbox/standard", "model": "Flow-N500-fp16.mlmodelc/model.onnx",
         "output": "mel", "batch_axis": 0, "time_axis": 2},
        {"entry": "audio", "source": "chatterbox/standard", "model": "HiFT-T1000-fp16.mlmodelc/model.onnx",
         "output": "audio", "batch_axis": 0, "time_axis": 1, "range": "audio"},
        {"entry": "kv_k", "source": "chatterbox/standard", "model": "T3-Prefill-T256-M1024-fp16.mlmodelc/model.onnx",
         "output": "kv_k", "batch_axis": 1, "time_axis": 3,
         "variants": ["zero-batch", "zero-time", "extra-dim", "one-less-dim", "extra-row", "int32"]},
        {"entry": "step_logits", "source": "chatterbox/standard",
         "model": "T3-Decode-M1024-fp16-stateful.mlmodelc/model.onnx", "output": "logits", "batch_axis": 0,
         "time_axis": 2},
        {"entry": "step_align", "source": "chatterbox/standard",
         "model": "T3-Decode-M1024-fp16-stateful.mlmodelc/model.onnx", "output": "align_attn", "batch_axis": 1,
         "time_axis": 2},
    ],
    "tts_chatterbox_nano": [
        {"entry": "logits", "source": "chatterbox_nano/standard",
         "model": "T3Nano-Prefill-T512-M1536-fp16.mlmodelc/model.onnx", "output": "logits", "batch_axis": 0,
         "time_axis": 2},
        {"entry": "step_logits", "source": "chatterbox_nano/standard",
         "model": "T3Nano-Decode-M1536-fp16-stateful.mlmodelc/model.onnx", "output": "logits", "batch_axis": 0,
         "time_axis": 2},
        {"entry": "mel", "source": "chatterbox_nano/standard", "model": "FlowMean-N500-fp16.mlmodelc/model.onnx",
         "output": "mel", "batch_axis": 0, "time_axis": 2},
        {"entry": "audio", "source": "chatterbox_nano/standard", "model": "HiFT-T1000-fp16.mlmodelc/model.onnx",
         "output": "audio", "batch_axis": 0, "time_axis": 1, "range": "audio"},
        {"entry": "kv_v", "source": "chatterbox_nano/standard",
         "model": "T3Nano-Prefill-T512-M1536-fp16.mlmodelc/model.onnx", "output": "kv_v", "batch_axis": 1,
         "time_axis": 3},
    ],
    "tts_kokoro": [
        {"entry": "duration", "source": "tts_kokoro/stages", "model": "KokoroPostAlbert.mlmodelc/model.onnx",
         "output": "duration", "batch_axis": 0, "time_axis": 1},
        {"entry": "asr", "source": "tts_kokoro/stages", "model": "KokoroAlignment.mlmodelc/model.onnx",
         "output": "asr", "batch_axis": 0, "time_axis": 2},
        {"entry": "F0", "source": "tts_kokoro/stages", "model": "KokoroProsody.mlmodelc/model.onnx",
         "output": "F0", "batch_axis": 0, "time_axis": 1},
        {"entry": "audio", "source": "tts_kokoro/stages", "model": "KokoroTail_v2.mlmodelc/model.onnx",
         "output": "audio", "batch_axis": 0, "time_axis": 1, "range": "audio"},
    ],
    "tts_pockettts": [
        {"entry": "hidden", "source": "pockettts/english", "model": "flowlm_step.mlmodelc/model.onnx",
         "output": "var_hidden", "batch_axis": 0, "time_axis": 2},
        {"entry": "eos", "source": "pockettts/english", "model": "flowlm_step.mlmodelc/model.onnx",
         "output": "var_eos", "batch_axis": 0, "time_axis": 2},
        {"entry": "latent", "source": "pockettts/english", "model": "flow_decoder_fused.mlmodelc/model.onnx",
         "output": "latent_final", "batch_axis": 0, "time_axis": 1},
        {"entry": "audio", "source": "pockettts/english", "model": "mimi_decoder.mlmodelc/model.onnx",
         "output": "audio", "batch_axis": 0, "time_axis": 2, "range": "audio"},
        {"entry": "mimi-state", "source": "pockettts/english", "model": "mimi_decoder.mlmodelc/model.onnx",
         "output": "var_7", "batch_axis": 0, "time_axis": 2},
        {"entry": "cond-position", "source": "pockettts/english", "model": "cond_prefill.mlmodelc/model.onnx",
         "output": "new_position_2", "batch_axis": None, "time_axis": 0},
        {"entry": "cond-cache", "source": "pockettts/english", "model": "cond_prefill.mlmodelc/model.onnx",
         "output": "new_cache_1", "batch_axis": 1, "time_axis": 2},
    ],
    "tts_g2p": [
        {"entry": "logits", "source": "tts_g2p/english", "model": "G2PDecoder.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 1, "metadata_file": "g2p_vocab.json",
         "typed_fields": ["bos_token_id", "eos_token_id", "unk_token_id", "grapheme_to_id.a"]},
        {"entry": "hidden", "source": "tts_g2p/english", "model": "G2PEncoder.mlmodelc/model.onnx",
         "output": "encoder_hidden_states", "batch_axis": 0, "time_axis": 1},
    ],
    "tts_g2p_multilingual": [
        {"entry": "logits", "source": "tts_g2p/multilingual", "model": "MultilingualG2PDecoder.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 1},
    ],
    "tts_g2pw": [
        {"entry": "logits", "source": "tts_g2pw/good", "model": "g2pw.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 1},
    ],
    "tts_supertonic3": [
        {"entry": "duration", "source": "supertonic3/repo", "model": "DurationPredictor.mlmodelc/model.onnx",
         "output": "duration", "batch_axis": 0, "time_axis": 0},
        {"entry": "latent", "source": "supertonic3/repo", "model": "VectorEstimator.mlmodelc/model.onnx",
         "output": "denoised_latent", "batch_axis": 0, "time_axis": 2},
        {"entry": "wav", "source": "supertonic3/repo", "model": "Vocoder.mlmodelc/model.onnx",
         "output": "wav", "batch_axis": 0, "time_axis": 1, "range": "audio", "metadata_file": "tts.json",
         "typed_fields": ["ae.sample_rate", "ae.base_chunk_size", "ttl.chunk_compress_factor", "ttl.latent_dim"]},
    ],
    "vad": [
        {"entry": "silero-prob", "source": "vad", "model": "silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx",
         "output": "vad_output", "batch_axis": 0, "time_axis": 1, "range": "probability"},
        {"entry": "silero-state", "source": "vad", "model": "silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx",
         "output": "new_hidden_state", "batch_axis": 0, "time_axis": 1},
        {"entry": "fsmn-scores", "source": "fsmn/good", "model": "FsmnVad.mlmodelc/model.onnx",
         "output": "scores", "batch_axis": 0, "time_axis": 1, "range": "probability"},
        {"entry": "fsmn-features", "source": "fsmn/good", "model": "FsmnVadPreprocessor.mlmodelc/model.onnx",
         "output": "features", "batch_axis": 0, "time_axis": 1},
    ],
    "recognizers": [
        {"entry": "sensevoice-logits", "source": "sensevoice/good", "model": "SenseVoiceSmall.mlmodelc/model.onnx",
         "output": "ctc_logits", "batch_axis": 0, "time_axis": 1, "vocab": {"file": "vocab.json", "format": "id_to_piece"}},
        {"entry": "paraformer-alphas", "source": "paraformer/good", "model": "ParaformerCifAlphas.mlmodelc/model.onnx",
         "output": "alphas", "batch_axis": 0, "time_axis": 1},
        {"entry": "paraformer-encoder", "source": "paraformer/good", "model": "ParaformerEncoder.mlmodelc/model.onnx",
         "output": "enc_out", "batch_axis": 0, "time_axis": 1},
        {"entry": "canary-encoder", "source": "canary/good", "model": "Encoder.mlmodelc/model.onnx",
         "output": "encoder", "batch_axis": 0, "time_axis": 2},
        {"entry": "canary-decoder", "source": "canary/good", "model": "Decoder.mlmodelc/model.onnx",
         "output": "decoder", "batch_axis": 0, "time_axis": 1},
        {"entry": "canary-logits", "source": "canary/good", "model": "Projection.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 1, "vocab": {"file": "vocab.json", "format": "id_to_piece"}},
        {"entry": "canary-length", "source": "canary/good", "model": "Preprocessor.mlmodelc/model.onnx",
         "output": "processed_length", "batch_axis": None, "time_axis": 0},
        {"entry": "nemotron-ids", "source": "nemotron_multilingual/argmax_only",
         "model": "decoder_joint_argmax.mlmodelc/model.onnx", "output": "token_id", "batch_axis": 0, "time_axis": 1},
        {"entry": "parakeet-token", "source": "parakeet/parakeet-tdt-0.6b-v2", "model": "JointDecision.mlmodelc/model.onnx",
         "output": "token_id", "batch_axis": 0, "time_axis": 2, "vocab": {"file": "parakeet_vocab.json", "format": "id_to_piece"}},
        {"entry": "parakeet-prob", "source": "parakeet/parakeet-tdt-0.6b-v2", "model": "JointDecision.mlmodelc/model.onnx",
         "output": "token_prob", "batch_axis": 0, "time_axis": 2, "range": "probability"},
        {"entry": "parakeet-duration", "source": "parakeet/parakeet-tdt-0.6b-v2", "model": "JointDecision.mlmodelc/model.onnx",
         "output": "duration", "batch_axis": 0, "time_axis": 2},
        {"entry": "parakeet-length", "source": "parakeet/parakeet-tdt-0.6b-v2", "model": "Encoder.mlmodelc/model.onnx",
         "output": "encoder_length", "batch_axis": None, "time_axis": 0},
        {"entry": "paraformer-logits", "source": "paraformer/good", "model": "ParaformerDecoder.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 1, "vocab": {"file": "vocab.json", "format": "list"}},
        {"entry": "canary-enclength", "source": "canary/good", "model": "Encoder.mlmodelc/model.onnx",
         "output": "encoder_length", "batch_axis": None, "time_axis": 0},
    ],
    "cohere": [
        {"entry": "logits", "source": "cohere/good", "model": "cohere_decoder_cache_external_v2.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 2, "vocab": {"file": "vocab.json", "format": "id_to_piece"}},
        {"entry": "cache", "source": "cohere/good", "model": "cohere_decoder_cache_external_v2.mlmodelc/model.onnx",
         "output": "k_cache_0_out", "batch_axis": 0, "time_axis": 2},
        {"entry": "hidden", "source": "cohere/good", "model": "cohere_encoder.mlmodelc/model.onnx",
         "output": "hidden_states", "batch_axis": 0, "time_axis": 1},
    ],
    "optisel": [
        {"entry": "logits", "source": "optisel/good", "model": "optisel_fp16_options32.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 1},
        {"entry": "probabilities", "source": "optisel/good", "model": "optisel_fp16_options32.mlmodelc/model.onnx",
         "output": "probabilities", "batch_axis": 0, "time_axis": 1, "range": "probability"},
    ],
    "asr": [
        {"entry": "tdt-encoder", "source": "parakeet/parakeet-tdt-0.6b-v2", "model": "Encoder.mlmodelc/model.onnx",
         "output": "encoder", "batch_axis": 0, "time_axis": 2},
        {"entry": "tdt-decoder", "source": "parakeet/parakeet-tdt-0.6b-v2", "model": "Decoder.mlmodelc/model.onnx",
         "output": "decoder", "batch_axis": 0, "time_axis": 2},
        {"entry": "eou-encoded", "source": "eou/energy/parakeet-eou-streaming/160ms",
         "model": "streaming_encoder.mlmodelc/model.onnx", "output": "encoded_output", "batch_axis": 0, "time_axis": 2},
        {"entry": "eou-channel", "source": "eou/energy/parakeet-eou-streaming/160ms",
         "model": "streaming_encoder.mlmodelc/model.onnx", "output": "new_cache_last_channel", "batch_axis": 1,
         "time_axis": 2},
        {"entry": "eou-len", "source": "eou/energy/parakeet-eou-streaming/160ms",
         "model": "streaming_encoder.mlmodelc/model.onnx", "output": "new_cache_last_channel_len", "batch_axis": None,
         "time_axis": 0},
        {"entry": "eou-decoder", "source": "eou/energy/parakeet-eou-streaming/160ms",
         "model": "decoder.mlmodelc/model.onnx", "output": "decoder", "batch_axis": 0, "time_axis": 2},
        {"entry": "eou-hidden", "source": "eou/energy/parakeet-eou-streaming/160ms",
         "model": "decoder.mlmodelc/model.onnx", "output": "h_out", "batch_axis": 0, "time_axis": 2},
        {"entry": "eou-token", "source": "eou/energy/parakeet-eou-streaming/160ms",
         "model": "joint_decision.mlmodelc/model.onnx", "output": "token_id", "batch_axis": 0, "time_axis": 1, "vocab": {"file": "vocab.json", "format": "id_to_piece"}},
        # The v3 set's vocabulary of another size, for every way a folder reaches the batch
        # recognizer (named, the package cache, a download, local-only).
        {"entry": "tdt-v3-vocab", "source": "parakeet/parakeet-tdt-0.6b-v3", "model": "JointDecisionv3.mlmodelc/model.onnx",
         "output": "token_id", "batch_axis": 0, "time_axis": 2, "geometry_only": True,
         "vocab": {"file": "parakeet_vocab.json", "format": "list"}},
    ],
    "diarization": [
        {"entry": "lseend-probs", "source": "diarization/lseend", "model": "ls_eend_speakers.mlmodelc/model.onnx",
         "output": "probs", "batch_axis": 0, "time_axis": 1, "metadata_json": {"config": {"chunkSize": 5}}, "range": "probability",
         "typed_prop": "config", "typed_fields": ["frameDurationSeconds", "chunkSize", "maxSpeakers", "sampleRate", "nHeads",
                                                  "winLength"]},
        {"entry": "sortformer-preds", "source": "diarization/sortformer", "model": "SortformerOffline_v2.1.mlmodelc/model.onnx",
         "output": "speaker_preds", "batch_axis": 0, "time_axis": 1, "range": "probability"},
        {"entry": "offline-segments", "source": "diarization/offline", "model": "Segmentation.mlmodelc/model.onnx",
         "output": "segments", "batch_axis": 0, "time_axis": 1},
        {"entry": "offline-fbank", "source": "diarization/offline", "model": "FBank.mlmodelc/model.onnx",
         "output": "fbank_features", "batch_axis": 0, "time_axis": 1},
        {"entry": "offline-embedding", "source": "diarization/offline", "model": "Embedding.mlmodelc/model.onnx",
         "output": "embedding", "batch_axis": 0, "time_axis": 1, "range": "embedding"},
        {"entry": "offline-rho", "source": "diarization/offline", "model": "PldaRho.mlmodelc/model.onnx",
         "output": "rho", "batch_axis": 0, "time_axis": 1, "metadata_file": "plda-parameters.json",
         "typed_fields": ["tensors.psi.data_base64", "tensors.psi"], "typed_kinds": ["boolean", "huge"]},
        {"entry": "stream-preds", "source": "diarization/sortformer_streaming", "model": "Sortformer_v2.1.mlpackage/model.onnx",
         "output": "speaker_preds_out", "batch_axis": 0, "time_axis": 1, "range": "probability"},
        {"entry": "stream-embs", "source": "diarization/sortformer_streaming", "model": "Sortformer_v2.1.mlpackage/model.onnx",
         "output": "chunk_pre_encoder_embs_out", "batch_axis": 0, "time_axis": 1},
        {"entry": "stream-lengths", "source": "diarization/sortformer_streaming", "model": "Sortformer_v2.1.mlpackage/model.onnx",
         "output": "chunk_pre_encoder_lengths_out", "batch_axis": None, "time_axis": 0},
        {"entry": "nemotron3-preds", "source": "diarization/nemotron3", "model": "Nemotron3Diarizer_fast.mlmodelc/model.onnx",
         "output": "speaker_preds", "batch_axis": 0, "time_axis": 1, "range": "probability"},
        {"entry": "nemotron3-hires", "source": "diarization/nemotron3", "model": "Nemotron3Diarizer_fast.mlmodelc/model.onnx",
         "output": "speaker_preds_10ms", "batch_axis": 0, "time_axis": 1, "range": "probability"},
        {"entry": "nemotron3-embs", "source": "diarization/nemotron3", "model": "Nemotron3Diarizer_fast.mlmodelc/model.onnx",
         "output": "chunk_pre_encode_embs", "batch_axis": 0, "time_axis": 1},
        {"entry": "online-segments", "source": "diarization/online", "model": "pyannote_segmentation.mlmodelc/model.onnx",
         "output": "segments", "batch_axis": 0, "time_axis": 1},
        {"entry": "online-embedding", "source": "diarization/online", "model": "wespeaker_v2.mlmodelc/model.onnx",
         "output": "embedding", "batch_axis": 0, "time_axis": 1, "range": "embedding"},
        {"entry": "campplus-embedding", "source": "diarization/campplus", "model": "CamPlusPlus.mlmodelc/model.onnx",
         "output": "embedding", "batch_axis": 0, "time_axis": 1, "range": "embedding"},
        # An embedding that has no direction on every real window, though not on the warm-up's
        # (whose frame weights are all zero).
        {"entry": "offline-embedding-geometry", "source": "diarization/offline", "model": "Embedding.mlmodelc/model.onnx",
         "output": "embedding", "batch_axis": 0, "time_axis": 1, "geometry_only": True,
         "late": [{"name": "zeros-weighted", "input": "weights", "by": "sum", "limit": 0.5}]},
        # A PLDA psi of another model's width, and one that holds no variance.
        {"entry": "offline-psi", "source": "diarization/offline", "model": "PldaRho.mlmodelc/model.onnx",
         "output": "rho", "batch_axis": 0, "time_axis": 1, "metadata_file": "plda-parameters.json", "geometry_only": True,
         "json": [{"name": "width-64", "fields": {"tensors.psi.data_base64": _psi_base64(np.ones(64))}},
                  {"name": "nan", "fields": {"tensors.psi.data_base64": _psi_base64(np.full(128, np.nan))}}]},
    ],
    "nemotron": [
        {"entry": "ml-encoded", "source": "nemotron_multilingual/bare", "model": "encoder.mlmodelc/model.onnx",
         "output": "encoded", "batch_axis": 0, "time_axis": 2, "metadata_file": "metadata.json",
         "metadata": {"encoder_dim": 5, "mel_features": 9, "cache_channel_shape": [1, 2, 3, 5],
                      "vocab_size": {"vocab_size": 40, "blank_idx": 40}, "decoder_hidden": 7},
         "typed_fields": ["chunk_mel_frames", "mel_features", "pre_encode_cache", "total_mel_frames", "vocab_size",
                          "blank_idx", "encoder_dim", "decoder_hidden", "decoder_layers", "chunk_ms", "num_prompts",
                          "default_prompt_id", "sample_rate", "prompt_dictionary.en", "cache_channel_shape"],
         "vocab": {"file": "tokenizer.json", "format": "id_to_piece"}},
        {"entry": "ml-cache-len", "source": "nemotron_multilingual/bare", "model": "encoder.mlmodelc/model.onnx",
         "output": "cache_len_out", "batch_axis": None, "time_axis": 0},
        {"entry": "ml-cache-channel", "source": "nemotron_multilingual/bare", "model": "encoder.mlmodelc/model.onnx",
         "output": "cache_channel_out", "batch_axis": 0, "time_axis": 2, "variants": ["missing", "extra-row", "nan"]},
        {"entry": "ml-cache-time", "source": "nemotron_multilingual/bare", "model": "encoder.mlmodelc/model.onnx",
         "output": "cache_time_out", "batch_axis": 0, "time_axis": 2, "variants": ["extra-row", "nan"]},
        {"entry": "ml-h", "source": "nemotron_multilingual/bare", "model": "decoder.mlmodelc/model.onnx",
         "output": "h_out", "batch_axis": 1, "time_axis": 0, "variants": ["extra-row", "nan"]},
        {"entry": "ml-proj", "source": "nemotron_multilingual/bare_batched", "model": "encoder.mlmodelc/model.onnx",
         "output": "encoder_proj", "batch_axis": 0, "time_axis": 1},
        {"entry": "ml-proj-noencproj", "source": "nemotron_multilingual/noencproj_merged",
         "model": "encoder.mlmodelc/model.onnx", "output": "encoder_proj", "batch_axis": 0, "time_axis": 1},
        {"entry": "ml-decoder-out", "source": "nemotron_multilingual/bare", "model": "decoder.mlmodelc/model.onnx",
         "output": "decoder_out", "batch_axis": 0, "time_axis": 2},
        {"entry": "ml-logits", "source": "nemotron_multilingual/bare", "model": "joint.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 3},
        {"entry": "ml-merged-logits", "source": "nemotron_multilingual/merged_only",
         "model": "decoder_joint.mlmodelc/model.onnx", "output": "logits", "batch_axis": 0, "time_axis": 3},
        {"entry": "ml-noencproj-logits", "source": "nemotron_multilingual/noencproj_merged",
         "model": "decoder_joint_noencproj.mlmodelc/model.onnx", "output": "logits", "batch_axis": 0, "time_axis": 3},
        {"entry": "ml-batched-logits", "source": "nemotron_multilingual/bare_batched",
         "model": "joint_noencproj_batched.mlmodelc/model.onnx", "output": "logits", "batch_axis": 0, "time_axis": 1,
         "metadata_file": "metadata.json", "metadata": {"chunk_mel_frames": 3}},
        {"entry": "en-encoded", "source": "nemotron_en/script", "model": "encoder/encoder_int8.mlmodelc/model.onnx",
         "output": "encoded", "batch_axis": 0, "time_axis": 2, "metadata_file": "metadata.json",
         "metadata": {"encoder_dim": 5, "vocab_size": {"vocab_size": 40, "blank_idx": 40}},
         "typed_fields": ["vocab_size", "chunk_mel_frames", "mel_features", "pre_encode_cache", "total_mel_frames",
                          "blank_idx", "encoder_dim", "decoder_hidden", "decoder_layers", "chunk_ms"],
         "vocab": {"file": "tokenizer.json", "format": "id_to_piece"}},
        {"entry": "en-cache-len", "source": "nemotron_en/script", "model": "encoder/encoder_int8.mlmodelc/model.onnx",
         "output": "cache_len_out", "batch_axis": None, "time_axis": 0},
        {"entry": "en-cache-time", "source": "nemotron_en/script", "model": "encoder/encoder_int8.mlmodelc/model.onnx",
         "output": "cache_time_out", "batch_axis": 0, "time_axis": 2, "variants": ["missing", "zero-time", "nan"]},
        {"entry": "en-cache-channel", "source": "nemotron_en/script", "model": "encoder/encoder_int8.mlmodelc/model.onnx",
         "output": "cache_channel_out", "batch_axis": 0, "time_axis": 2, "variants": ["extra-row", "nan"]},
        {"entry": "en-c", "source": "nemotron_en/script", "model": "decoder.mlmodelc/model.onnx",
         "output": "c_out", "batch_axis": 1, "time_axis": 0, "variants": ["extra-row", "nan"]},
        {"entry": "en-decoder-out", "source": "nemotron_en/script", "model": "decoder.mlmodelc/model.onnx",
         "output": "decoder_out", "batch_axis": 0, "time_axis": 2},
        {"entry": "en-logits", "source": "nemotron_en/script", "model": "joint.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 3},
        {"entry": "en-fused-logits", "source": "nemotron_en/script_fused", "model": "decoder_joint.mlmodelc/model.onnx",
         "output": "logits", "batch_axis": 0, "time_axis": 3},
        # Geometry the graph alone contradicts: a default in place of each field the stand-in
        # gives otherwise (or of the whole file), and a chunk the encoder's open frame count belies.
        {"entry": "ml-geometry", "source": "nemotron_multilingual/bare", "model": "encoder.mlmodelc/model.onnx",
         "output": "encoded", "batch_axis": 0, "time_axis": 2, "metadata_file": "metadata.json", "geometry_only": True,
         "defaulted": ["chunk_mel_frames", "total_mel_frames", "pre_encode_cache", "mel_features", "vocab_size",
                       "encoder_dim", "decoder_layers", "cache_channel_shape", "cache_time_shape", "*"],
         "open": [{"name": "chunk8", "fields": {"chunk_mel_frames": 8, "total_mel_frames": 11}, "inputs": {"mel": 2}}]},
        {"entry": "en-geometry", "source": "nemotron_en/script", "model": "encoder/encoder_int8.mlmodelc/model.onnx",
         "output": "encoded", "batch_axis": 0, "time_axis": 2, "metadata_file": "metadata.json", "geometry_only": True,
         "defaulted": ["chunk_mel_frames", "total_mel_frames", "pre_encode_cache", "mel_features", "vocab_size",
                       "encoder_dim", "decoder_hidden", "cache_channel_shape", "cache_time_shape", "*"],
         "open": [{"name": "chunk8", "fields": {"chunk_mel_frames": 8, "total_mel_frames": 11}, "inputs": {"mel": 2}}]},
    ],
    "mandarin": [
        {"entry": "logits", "source": "mandarin/mandarin-ctc", "model": "Decoder.mlmodelc/model.onnx",
         "output": "ctc_logits", "batch_axis": 0, "time_axis": 1, "vocab": {"file": "vocab.json", "format": "id_to_piece"}},
    ],
    "whospoke": [
        {"entry": "emb", "source": "whospoke/embedding.onnx", "output": "embs", "batch_axis": 0, "time_axis": 1,
         "metadata": {"output_dim": 8, "sample_rate": 100000000}, "range": "embedding", "typed_fields": ["output_dim", "sample_rate", "normalize_samples"]},
        {"entry": "seg", "source": "whospoke/segmentation.onnx", "output": "y", "batch_axis": 0, "time_axis": 1,
         "metadata": {"num_classes": {"num_speakers": 3, "num_classes": 7}, "sample_rate": 100000000,
                      "receptive_field_shift": 320}, "typed_fields": ["window_size", "receptive_field_shift", "num_speakers", "num_classes", "sample_rate"]},
        # A frame count the graph leaves open, with a shift that gives fewer or more frames than the
        # model does (and the one that tells the truth, a valid export); embeddings that turn to zeros past 2.5 s (within a segmentation window) or
        # past 3.2 s (longer than a window, as only voice-print slices are).
        {"entry": "seg-geometry", "source": "whospoke/segmentation.onnx", "output": "y", "batch_axis": 0, "time_axis": 1,
         "geometry_only": True, "open": [{"name": "shift320", "fields": {"receptive_field_shift": 320}},
                                         {"name": "shift80", "fields": {"receptive_field_shift": 80}},
                                         {"name": "shift160", "fields": {"receptive_field_shift": 160}, "valid": True}]},
        {"entry": "emb-geometry", "source": "whospoke/embedding.onnx", "output": "embs", "batch_axis": 0, "time_axis": 1,
         "geometry_only": True, "late": [{"name": "zeros-250", "input": "feats", "by": "length", "axis": 1, "limit": 250},
                                         {"name": "zeros-320", "input": "feats", "by": "length", "axis": 1, "limit": 320}]},
    ],
}

# Families whose weights are a safetensors file damage one tensor of it instead of an output:
# `weights` names the file inside `source`, `tensor` the tensor, `metadata_file` the JSON file whose
# top-level `metadata` fields disagree with the weights. The shape variants work on axis 0 (zero
# rows, an extra row), the others as for outputs. A dotted metadata key reaches into nested objects.
WEIGHT_FAMILIES = {
    "wordloom": [
        {"entry": "lmhead", "source": "wordloom-tiny", "weights": "model.safetensors", "tensor": "lm_head.weight",
         "metadata_file": "config.json", "metadata": {"vocab_size": 33},
         "typed_fields": ["vocab_size", "encoder.d_model", "encoder.n_heads", "transf_decoder.config_dict.hidden_size",
                          "sample_rate", "encoder.n_layers", "encoder.feat_in", "transf_decoder.config_dict.num_layers"],
         "vocab": {"file": "vocab.json", "format": "list"}},
        {"entry": "bias", "source": "wordloom-tiny", "weights": "model.safetensors", "tensor": "lm_head.bias"},
        # Sizes that config.json states and the checkpoint's tensors carry, and the limits that size
        # the encoder's work without any tensor (the position table, the longest clip).
        {"entry": "posbias", "source": "wordloom-tiny", "weights": "model.safetensors",
         "tensor": "encoder.layers.0.self_attn.pos_bias_u", "metadata_file": "config.json",
         "metadata": {"encoder.n_heads": 4, "encoder.d_model": 32, "encoder.ff_expansion_factor": 4,
                      "encoder.conv_kernel_size": 5, "encoder.n_layers": 3, "encoder.subsampling_conv_channels": 8,
                      "encoder.pos_emb_max_len": 1 << 20, "max_audio_clip_s": 1e300}},
        {"entry": "densein", "source": "wordloom-tiny", "weights": "model.safetensors",
         "tensor": "decoder.core.layers.0.third_sub_layer.dense_in.bias", "metadata_file": "config.json",
         "metadata": {"transf_decoder.config_dict.hidden_size": 64, "transf_decoder.config_dict.inner_size": 64,
                      "transf_decoder.config_dict.num_layers": 3}},
        {"entry": "scales", "source": "wordloom-tiny-q8", "weights": "model.safetensors",
         "tensor": "decoder.core.layers.0.third_sub_layer.dense_in.scales", "metadata_file": "config.json",
         "metadata": {"quantization.group_size": 8, "quantization.bits": 4}},
    ],
}

FLOATS = {TensorProto.FLOAT, TensorProto.FLOAT16, TensorProto.DOUBLE}
INTS = {TensorProto.INT32, TensorProto.INT64}


def _const(graph, name, array):
    graph.initializer.append(numpy_helper.from_array(np.asarray(array), name=name))


def _rename_internal(graph, name, internal):
    for node in graph.node:
        node.input[:] = [internal if x == name else x for x in node.input]
        node.output[:] = [internal if x == name else x for x in node.output]


def _output(graph, name):
    for out in graph.output:
        if out.name == name:
            return out
    raise SystemExit(f"damaged_variants: no output {name!r} in graph {graph.name!r}")


def _dims(value_info):
    """The declared dimensions: an int for a fixed one, a name (or None) for a dynamic one."""
    dims = []
    for d in value_info.type.tensor_type.shape.dim:
        dims.append(d.dim_value if d.HasField("dim_value") else (d.dim_param or None))
    return dims


def _set_output(value_info, elem_type, dims):
    value_info.CopyFrom(helper.make_tensor_value_info(
        value_info.name, elem_type, [d if d is not None else f"d{i}" for i, d in enumerate(dims)]))


def damage(model, output, variant, batch_axis, time_axis, row_axis=None):
    """Returns a copy of `model` whose `output` comes out damaged as `variant` says."""
    model = onnx.ModelProto.FromString(model.SerializeToString())
    graph = model.graph
    out = _output(graph, output)
    elem = out.type.tensor_type.elem_type
    dims = _dims(out)
    rank = len(dims)
    src = output + "__undamaged"
    _rename_internal(graph, output, src)
    p = output + "__dmg_"
    if row_axis is None:
        row_axis = batch_axis if batch_axis is not None else 0
    nodes = []
    new_elem, new_dims = elem, list(dims)

    def slice_empty(axis):
        _const(graph, p + "zero", np.array([0], dtype=np.int64))
        _const(graph, p + "axis", np.array([axis], dtype=np.int64))
        nodes.append(helper.make_node("Slice", [src, p + "zero", p + "zero", p + "axis"], [output]))
        new_dims[axis] = 0

    if variant == "zero-batch":
        slice_empty(row_axis)
    elif variant == "zero-time":
        slice_empty(time_axis)
    elif variant == "extra-dim":
        _const(graph, p + "axes", np.array([0], dtype=np.int64))
        nodes.append(helper.make_node("Unsqueeze", [src, p + "axes"], [output]))
        new_dims = [1] + new_dims
    elif variant == "one-less-dim":
        # Drops the first axis whatever its size: a scalar for a rank-1 output.
        nodes.append(helper.make_node("ReduceMax", [src], [output], axes=[0], keepdims=0))
        new_dims = new_dims[1:]
    elif variant == "extra-row":
        for name, value in (("start", 0), ("end", 1), ("axis", row_axis)):
            _const(graph, p + name, np.array([value], dtype=np.int64))
        nodes.append(helper.make_node("Slice", [src, p + "start", p + "end", p + "axis"], [p + "first"]))
        nodes.append(helper.make_node("Concat", [src, p + "first"], [output], axis=row_axis))
        if isinstance(new_dims[row_axis], int):
            new_dims[row_axis] += 1
        else:
            new_dims[row_axis] = None
    elif variant in ("float64", "float16", "int32", "float32"):
        new_elem = {"float64": TensorProto.DOUBLE, "float16": TensorProto.FLOAT16, "int32": TensorProto.INT32,
                    "float32": TensorProto.FLOAT}[variant]
        nodes.append(helper.make_node("Cast", [src], [output], to=new_elem))
    elif variant in ("nan", "infinity"):
        value = np.nan if variant == "nan" else np.inf
        # One poisoned element (the last), so a reader that checks only the first values misses it.
        _const(graph, p + "flat", np.array([-1], dtype=np.int64))
        _const(graph, p + "last", np.array([-1], dtype=np.int64))
        _const(graph, p + "end", np.array([np.iinfo(np.int64).max], dtype=np.int64))
        _const(graph, p + "ax0", np.array([0], dtype=np.int64))
        _const(graph, p + "bad", np.array([value], dtype=np.float32))
        nodes += [
            helper.make_node("Shape", [src], [p + "shape"]),
            helper.make_node("Cast", [src], [p + "f32"], to=TensorProto.FLOAT),
            helper.make_node("Reshape", [p + "f32", p + "flat"], [p + "flat_values"]),
            helper.make_node("Slice", [p + "flat_values", p + "ax0", p + "last", p + "ax0"], [p + "head"]),
            helper.make_node("Concat", [p + "head", p + "bad"], [p + "poisoned"], axis=0),
            helper.make_node("Reshape", [p + "poisoned", p + "shape"], [p + "shaped"]),
            helper.make_node("Cast", [p + "shaped"], [output], to=elem),
        ]
    elif variant == "huge":
        _const(graph, p + "big", np.array([1 << 30], dtype=np.int32 if elem == TensorProto.INT32 else np.int64))
        nodes.append(helper.make_node("Add", [src, p + "big"], [output]))
    elif variant == "negative":
        # -x - 3: below zero whatever the model returned.
        _const(graph, p + "three", np.array([3], dtype=np.int32 if elem == TensorProto.INT32 else np.int64))
        nodes += [helper.make_node("Neg", [src], [p + "neg"]),
                  helper.make_node("Sub", [p + "neg", p + "three"], [output])]
    elif variant == "missing":
        # The output renamed, as another export names it: nothing of the old name comes out, not
        # even as part of a name (engines that look a name up by a part of it find nothing).
        renamed = "renamed"
        _rename_internal(graph, src, renamed)
        out.name = renamed
        onnx.checker.check_model(model)
        return model
    elif variant in ("scaled", "loud"):
        # Every value 60000 past the physical range (probabilities), or one sample at 60000 (audio);
        # both fit float16.
        _const(graph, p + "big", np.array([60000.0], dtype=np.float32))
        if variant == "scaled":
            nodes += [helper.make_node("Cast", [src], [p + "f32"], to=TensorProto.FLOAT),
                      helper.make_node("Add", [p + "f32", p + "big"], [p + "shaped"]),
                      helper.make_node("Cast", [p + "shaped"], [output], to=elem)]
        else:
            _const(graph, p + "flat", np.array([-1], dtype=np.int64))
            _const(graph, p + "last", np.array([-1], dtype=np.int64))
            _const(graph, p + "ax0", np.array([0], dtype=np.int64))
            nodes += [
                helper.make_node("Shape", [src], [p + "shape"]),
                helper.make_node("Cast", [src], [p + "f32"], to=TensorProto.FLOAT),
                helper.make_node("Reshape", [p + "f32", p + "flat"], [p + "flat_values"]),
                helper.make_node("Slice", [p + "flat_values", p + "ax0", p + "last", p + "ax0"], [p + "head"]),
                helper.make_node("Concat", [p + "head", p + "big"], [p + "poisoned"], axis=0),
                helper.make_node("Reshape", [p + "poisoned", p + "shape"], [p + "shaped"]),
                helper.make_node("Cast", [p + "shaped"], [output], to=elem),
            ]
    elif variant.startswith("scaled-1e"):
        # Every value times 1e20 or 1e30: finite, with a direction, and a norm whose square no float holds.
        _const(graph, p + "scale", np.array([float("1" + variant[len("scaled-1"):])], dtype=np.float32))
        nodes += [helper.make_node("Cast", [src], [p + "f32"], to=TensorProto.FLOAT),
                  helper.make_node("Mul", [p + "f32", p + "scale"], [p + "shaped"]),
                  helper.make_node("Cast", [p + "shaped"], [output], to=elem)]
    elif variant in ("zeros", "negzero", "denormal"):
        # Vectors with no direction: x - x is 0, its negation -0.0, plus the smallest denormal.
        nodes += [helper.make_node("Cast", [src], [p + "f32"], to=TensorProto.FLOAT),
                  helper.make_node("Sub", [p + "f32", p + "f32"], [p + "zero"])]
        if variant == "zeros":
            nodes.append(helper.make_node("Cast", [p + "zero"], [output], to=elem))
        elif variant == "negzero":
            nodes += [helper.make_node("Neg", [p + "zero"], [p + "shaped"]),
                      helper.make_node("Cast", [p + "shaped"], [output], to=elem)]
        else:
            _const(graph, p + "tiny", np.array([1e-45], dtype=np.float32))
            nodes += [helper.make_node("Add", [p + "zero", p + "tiny"], [p + "shaped"]),
                      helper.make_node("Cast", [p + "shaped"], [output], to=elem)]
    else:
        raise SystemExit(f"damaged_variants: unknown variant {variant!r}")
    graph.node.extend(nodes)
    _set_output(out, new_elem, new_dims)
    if rank == 0 and variant in ("zero-batch", "zero-time", "extra-row", "one-less-dim"):
        raise SystemExit(f"damaged_variants: {variant} needs an output with dimensions ({output})")
    onnx.checker.check_model(model)
    return model


# Values with a physical range (`range` of an entry) and the variants that leave it.
RANGE_VARIANTS = {"probability": ["scaled"], "audio": ["loud"],
                  "embedding": ["zeros", "negzero", "denormal", "scaled-1e20", "scaled-1e30"]}


def variants_of(elem, value_range=None):
    shapes = ["zero-batch", "zero-time", "extra-dim", "one-less-dim", "extra-row"]
    if elem in FLOATS:
        types = [t for t, e in (("float64", TensorProto.DOUBLE), ("float16", TensorProto.FLOAT16),
                                ("int32", TensorProto.INT32)) if e != elem]
        return shapes + types + ["nan", "infinity"] + RANGE_VARIANTS.get(value_range, []) + ["missing"]
    return shapes + ["float32", "huge", "negative", "missing"]


# Wrong JSON values of a typed field, given in turn to the fields an entry lists (`typed_fields`):
# a number as text, a fraction where a count is needed, one far out of range, another JSON type,
# a count below zero. The fields are those of the entry's `metadata_file`, of the JSON metadata
# value `typed_prop` names, or else the model's own metadata values.
TYPED_KINDS = ["string", "fraction", "huge", "boolean", "negative"]


def typed_value(kind, value):
    number = value if isinstance(value, (int, float)) and not isinstance(value, bool) else 16
    return {"string": str(number), "fraction": number + 0.5, "huge": 1e308, "boolean": True,
            "negative": -abs(number) - 1}[kind]


def typed_plans(entry, current):
    """(variant, {field: wrong value}) for each typed field of the entry, kinds in turn."""
    plans = []
    kinds = entry.get("typed_kinds", TYPED_KINDS)  # text fields take the kinds that are no text
    for i, field in enumerate(entry.get("typed_fields", [])):
        kind = kinds[i % len(kinds)]
        plans.append((f"typed-{kind}-{field}", {field: typed_value(kind, current(field))}))
    return plans


def geometry_plans(entry):
    """Geometry that only the graph or a later call can contradict: `defaulted` keys taken out of
    the entry's metadata file (the engine's default then disagrees with the graph; "*" removes the
    file), `open` lies told where the graph leaves the output's time axis (and the named inputs'
    axes) open, `late` outputs that turn to zeros only on inputs past a length or a sum (past what
    a start-up probe feeds), and `json` fields of the metadata file set to values of another model."""
    plans = [(f"defaulted-{'file' if k == '*' else k}", ("geometry", {"kind": "defaulted", "key": k}))
             for k in entry.get("defaulted", [])]
    plans += [(f"open-{o['name']}", ("geometry", dict(o, kind="open"))) for o in entry.get("open", [])]
    plans += [(f"late-{l['name']}", ("geometry", dict(l, kind="late"))) for l in entry.get("late", [])]
    plans += [(f"json-{j['name']}", ("geometry", dict(j, kind="json"))) for j in entry.get("json", [])]
    return plans


def _open_dims(model, name, axes, inputs=False):
    values = model.graph.input if inputs else model.graph.output
    for value in values:
        if value.name != name:
            continue
        dims = value.type.tensor_type.shape.dim
        for axis in axes:
            dims[axis].ClearField("dim_value")
            dims[axis].dim_param = f"open_{name}_{axis}"
        return
    raise SystemExit(f"damaged_variants: no {'input' if inputs else 'output'} {name!r}")


def write_geometry_variant(dest, target, model, entry, spec):
    """Writes the `geometry_plans` variant `spec` into the copy at `dest` (model file `target`)."""
    if spec["kind"] == "json":
        write_json_fields(os.path.join(dest, entry["metadata_file"]), spec["fields"])
        return
    if spec["kind"] == "defaulted":
        path = os.path.join(dest, entry["metadata_file"])
        with open(path, encoding="utf-8") as f:
            content = json.load(f)
        os.unlink(path)  # a hard link: never written through
        if spec["key"] != "*":
            del content[spec["key"]]
            with open(path, "w", encoding="utf-8") as f:
                json.dump(content, f, indent=1, ensure_ascii=False)
        return
    damaged = onnx.ModelProto.FromString(model.SerializeToString())
    graph = damaged.graph
    if spec["kind"] == "open":
        _open_dims(damaged, entry["output"], [entry["time_axis"]])
        for name, axis in spec.get("inputs", {}).items():
            _open_dims(damaged, name, [axis], inputs=True)
        if "metadata_file" in entry:
            write_json_fields(os.path.join(dest, entry["metadata_file"]), spec["fields"])
        else:
            kept = [p for p in damaged.metadata_props if p.key not in spec["fields"]]
            del damaged.metadata_props[:]
            damaged.metadata_props.extend(kept)
            for key, value in spec["fields"].items():
                prop = damaged.metadata_props.add()
                prop.key, prop.value = key, str(value)
    else:  # late: the output times (input's length or sum <= limit)
        output = entry["output"]
        elem = _output(graph, output).type.tensor_type.elem_type
        src, p = output + "__undamaged", output + "__late_"
        _rename_internal(graph, output, src)
        if spec["by"] == "length":
            _const(graph, p + "axis", np.array([spec["axis"]], dtype=np.int64))
            _const(graph, p + "limit", np.array([spec["limit"]], dtype=np.int64))
            nodes = [helper.make_node("Shape", [spec["input"]], [p + "shape"]),
                     helper.make_node("Gather", [p + "shape", p + "axis"], [p + "size"])]
        else:
            _const(graph, p + "limit", np.array([spec["limit"]], dtype=np.float32))
            nodes = [helper.make_node("Cast", [spec["input"]], [p + "in"], to=TensorProto.FLOAT),
                     helper.make_node("ReduceSum", [p + "in"], [p + "size"], keepdims=0)]
        nodes += [helper.make_node("LessOrEqual", [p + "size", p + "limit"], [p + "ok"]),
                  helper.make_node("Cast", [p + "ok"], [p + "gate"], to=elem),
                  helper.make_node("Mul", [src, p + "gate"], [output])]
        graph.node.extend(nodes)
    onnx.checker.check_model(damaged)
    if os.path.exists(target):
        os.unlink(target)  # a hard link: never written through
    onnx.save(damaged, target)


def vocab_plans(entry):
    return [f"vocab-{k}" for k in (["short", "long", "skip", "empty"] if entry.get("vocab") else [])]


def write_vocab(dest, entry, variant):
    """The entry's vocabulary file as another model's: one piece less, one more, ids that skip, or none."""
    spec = entry["vocab"]
    path = os.path.join(dest, spec["file"])
    fmt = spec["format"]
    with open(path, encoding="utf-8") as f:
        if fmt == "lines":
            items = f.read().splitlines()
        else:
            items = json.load(f)
    os.unlink(path)  # a hard link: never write through it into the stand-in
    kind = variant[len("vocab-"):]
    if kind == "empty":  # no piece at all, in the file's own form
        items = [] if fmt in ("lines", "list") else {}
    elif fmt in ("lines", "list"):
        if kind == "short":
            items = items[:-1]
        elif kind == "long":
            items = items + [spec.get("extra", "\u2581extra")]
        else:  # a list cannot skip an id; a piece in the middle goes missing instead
            items = items[:len(items) // 2] + items[len(items) // 2 + 1:]
    elif fmt == "id_to_piece":  # {"0": "piece"}
        ids = sorted((k for k in items if k.lstrip("-").isdigit()), key=int)  # other keys are no ids
        if kind == "short":
            del items[ids[-1]]
        elif kind == "long":
            items[str(int(ids[-1]) + 1)] = spec.get("extra", "\u2581extra")
        else:
            middle = ids[len(ids) // 2]
            items[str(int(ids[-1]) + 1)] = items.pop(middle)
    elif fmt == "piece_to_id":  # {"piece": 0}
        by_id = sorted(items, key=lambda k: items[k])
        if kind == "short":
            del items[by_id[-1]]
        elif kind == "long":
            items[spec.get("extra", "\u2581extra")] = items[by_id[-1]] + 1
        else:
            items[by_id[len(by_id) // 2]] = items[by_id[-1]] + 1
    else:
        raise SystemExit(f"damaged_variants: unknown vocabulary format {fmt!r}")
    with open(path, "w", encoding="utf-8") as f:
        if fmt == "lines":
            f.write("\n".join(items) + ("\n" if items else ""))
        else:
            json.dump(items, f, ensure_ascii=False)


def valid_export(elem, variant):
    return elem == TensorProto.FLOAT and variant in ("float16", "float64")


def _get_dotted(content, key):
    node = content
    for part in key.split("."):
        node = node[part]
    return node


def _number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        try:
            return float(text)
        except (TypeError, ValueError):
            return 16


def write_json_fields(path, fields):
    """Rewrites the JSON file at `path` (a hard link: replaced, never written through) with the
    dotted `fields` set to their values."""
    with open(path, encoding="utf-8") as f:
        content = json.load(f)
    for key, value in fields.items():
        node = content
        *parents, last = key.split(".")
        for parent in parents:
            node = node[parent]
        node[last] = value
    os.unlink(path)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(content, f, indent=1, ensure_ascii=False)


def copy_tree(source, dest):
    """A copy of the stand-in folder whose files are hard links (copies where links fail)."""
    if os.path.isfile(source):
        os.makedirs(dest, exist_ok=True)
        return
    def link(src, dst):
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
    shutil.copytree(source, dest, copy_function=link)


def write_family(root, family, entries):
    family_dir = os.path.join(root, "damaged", family)
    shutil.rmtree(family_dir, ignore_errors=True)
    os.makedirs(family_dir)
    listing = []
    for entry in entries:
        source = os.path.join(root, entry["source"])
        single = os.path.isfile(source)
        model_path = source if single else os.path.join(source, entry["model"])
        model = onnx.load(model_path)
        elem = _output(model.graph, entry["output"]).type.tensor_type.elem_type
        plans = [] if entry.get("geometry_only") else [
            (v, None) for v in variants_of(elem, entry.get("range"))
            if v in entry.get("variants", [v]) or v in ("missing", "negative") + tuple(RANGE_VARIANTS.get(entry.get("range"), []))]
        plans += [(f"metadata-{key}", (key, value)) for key, value in entry.get("metadata", {}).items()]
        # A JSON metadata value with some of its fields changed, the rest as the stand-in has them.
        for key, changes in entry.get("metadata_json", {}).items():
            current = {p.key: p.value for p in model.metadata_props}
            plans.append((f"metadata-{key}", (key, json.dumps(dict(json.loads(current[key]), **changes)))))
        if "metadata_file" in entry:
            with open(os.path.join(source, entry["metadata_file"]), encoding="utf-8") as f:
                stand_in = json.load(f)
            plans += [(v, ("typed", fields)) for v, fields in typed_plans(entry, lambda k: _get_dotted(stand_in, k))]
        elif "typed_prop" in entry:
            # The typed fields live in one metadata value that is itself JSON ("config"): that value
            # with one field of another type or range, the rest as the stand-in has them.
            key = entry["typed_prop"]
            inner = json.loads({p.key: p.value for p in model.metadata_props}[key])
            plans += [(v, (key, json.dumps(dict(inner, **fields))))
                      for v, fields in typed_plans(entry, lambda k: inner.get(k))]
        else:
            props = {p.key: p.value for p in model.metadata_props}
            plans += [(v, ("typed", fields)) for v, fields in typed_plans(entry, lambda k: _number(props.get(k)))]
        plans += [(v, ("vocab", None)) for v in vocab_plans(entry)]
        plans += geometry_plans(entry)
        for variant, meta in plans:
            name = f"{entry['entry']}-{variant}"
            dest = os.path.join(family_dir, name)
            copy_tree(source, dest)
            target = os.path.join(dest, os.path.basename(source) if single else entry["model"])
            if meta is not None and meta[0] == "geometry":
                write_geometry_variant(dest, target, model, entry, meta[1])
                listing.append({"name": name, "entry": entry["entry"], "variant": variant,
                                "folder": name if not single else os.path.join(name, os.path.basename(source)),
                                "valid": meta[1].get("valid", False)})
                continue
            if meta is not None and meta[0] == "vocab":
                write_vocab(dest, entry, variant)
                listing.append({"name": name, "entry": entry["entry"], "variant": variant, "folder": name,
                                "valid": False})
                continue
            if meta is not None and meta[0] == "typed" and "metadata_file" in entry:
                write_json_fields(os.path.join(dest, entry["metadata_file"]), meta[1])
                listing.append({"name": name, "entry": entry["entry"], "variant": variant, "folder": name,
                                "valid": False})
                continue
            if meta is not None and meta[0] == "typed":
                # Model metadata is text: the wrong value as JSON writes it ("\"16\"", "16.5", "true").
                meta = (None, {k: json.dumps(v) for k, v in meta[1].items()})
            if meta is not None and "metadata_file" in entry:
                # The graph stays; the folder's JSON file gets the disagreeing fields.
                path = os.path.join(dest, entry["metadata_file"])
                with open(path, encoding="utf-8") as f:
                    content = json.load(f)
                content.update(meta[1] if isinstance(meta[1], dict) else {meta[0]: meta[1]})
                os.unlink(path)  # a hard link: never write through it into the stand-in
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(content, f)
                listing.append({"name": name, "entry": entry["entry"], "variant": variant, "folder": name,
                                "valid": False})
                continue
            if meta is None:
                damaged = damage(model, entry["output"], variant, entry.get("batch_axis", 0), entry["time_axis"],
                                 entry.get("row_axis"))
            else:
                damaged = onnx.ModelProto.FromString(model.SerializeToString())
                # One field, or several that agree with each other but not with the graph.
                fields = meta[1] if isinstance(meta[1], dict) else {meta[0]: meta[1]}
                kept = [p for p in damaged.metadata_props if p.key not in fields]
                del damaged.metadata_props[:]
                damaged.metadata_props.extend(kept)
                for key, value in fields.items():
                    prop = damaged.metadata_props.add()
                    prop.key, prop.value = key, str(value)
            if os.path.exists(target):
                os.unlink(target)  # a hard link: never write through it into the stand-in
            onnx.save(damaged, target)
            listing.append({"name": name, "entry": entry["entry"], "variant": variant,
                            "folder": name if not single else os.path.join(name, os.path.basename(source)),
                            "valid": meta is None and valid_export(elem, variant)})
    write_listing(family_dir, listing, entries)


SAFETENSORS_TYPES = {"F16": np.float16, "F32": np.float32, "F64": np.float64, "I32": np.int32, "I64": np.int64,
                     "U32": np.uint32}


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    body = data[8 + n:]
    tensors = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        begin, end = info["data_offsets"]
        dtype = np.dtype(SAFETENSORS_TYPES[info["dtype"]]).newbyteorder("<")
        tensors[name] = np.frombuffer(body[begin:end], dtype=dtype).reshape(info["shape"])
    return tensors


def write_safetensors(path, tensors):
    names = {np.dtype(t): n for n, t in SAFETENSORS_TYPES.items()}
    header, offset = {"__metadata__": {"format": "pt"}}, 0
    for name in sorted(tensors):
        array = np.ascontiguousarray(tensors[name])
        header[name] = {"dtype": names[array.dtype.newbyteorder("=")], "shape": list(array.shape),
                        "data_offsets": [offset, offset + array.nbytes]}
        offset += array.nbytes
    text = json.dumps(header, separators=(",", ":")).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for name in sorted(tensors):
            f.write(np.ascontiguousarray(tensors[name]).astype(tensors[name].dtype.newbyteorder("<")).tobytes())


def damage_tensor(array, variant):
    if variant in ("zero-batch", "zero-time"):
        return array[:0] if variant == "zero-batch" else array[..., :0]
    if variant == "extra-dim":
        return array[None]
    if variant == "one-less-dim":
        return array.max(axis=0)
    if variant == "extra-row":
        return np.concatenate([array, array[:1]], axis=0)
    if variant in ("float64", "float16", "int32"):
        return array.astype({"float64": np.float64, "float16": np.float16, "int32": np.int32}[variant])
    if variant in ("nan", "infinity"):
        out = np.array(array, dtype=array.dtype)
        out.reshape(-1)[-1] = np.nan if variant == "nan" else np.inf
        return out
    raise SystemExit(f"damaged_variants: unknown variant {variant!r}")


def write_weight_family(root, family, entries):
    family_dir = os.path.join(root, "damaged", family)
    shutil.rmtree(family_dir, ignore_errors=True)
    os.makedirs(family_dir)
    listing = []
    for entry in entries:
        source = os.path.join(root, entry["source"])
        tensors = read_safetensors(os.path.join(source, entry["weights"]))
        original = tensors[entry["tensor"]]
        variants = ["zero-batch", "zero-time", "extra-dim", "one-less-dim", "extra-row", "float64", "float16", "int32",
                    "nan", "infinity"]
        plans = [(v, None) for v in variants] + [(f"metadata-{k}", (k, v)) for k, v in entry.get("metadata", {}).items()]
        if "metadata_file" in entry:
            with open(os.path.join(source, entry["metadata_file"]), encoding="utf-8") as f:
                stand_in = json.load(f)
            plans += [(v, ("typed", fields)) for v, fields in typed_plans(entry, lambda k: _get_dotted(stand_in, k))]
        plans += [(v, ("vocab", None)) for v in vocab_plans(entry)]
        for variant, meta in plans:
            name = f"{entry['entry']}-{variant}"
            dest = os.path.join(family_dir, name)
            copy_tree(source, dest)
            if meta is not None and meta[0] in ("typed", "vocab"):
                if meta[0] == "typed":
                    write_json_fields(os.path.join(dest, entry["metadata_file"]), meta[1])
                else:
                    write_vocab(dest, entry, variant)
                listing.append({"name": name, "entry": entry["entry"], "variant": variant, "folder": name,
                                "valid": False})
                continue
            if meta is None:
                target = os.path.join(dest, entry["weights"])
                os.unlink(target)
                write_safetensors(target, dict(tensors, **{entry["tensor"]: damage_tensor(original, variant)}))
            else:
                target = os.path.join(dest, entry["metadata_file"])
                with open(target, encoding="utf-8") as f:
                    config = json.load(f)
                node = config
                *parents, last = meta[0].split(".")
                for parent in parents:
                    node = node[parent]
                node[last] = meta[1]
                os.unlink(target)
                with open(target, "w", encoding="utf-8") as f:
                    json.dump(config, f, indent=1)
            listing.append({"name": name, "entry": entry["entry"], "variant": variant, "folder": name,
                            "valid": meta is None and variant == "float16" and original.dtype == np.float32})
    write_listing(family_dir, listing, entries)


def write_listing(family_dir, listing, entries):
    # Each row names the output (or tensor) its entry damages, so a table can look for it in the
    # engine's error (a renamed output is refused naming it).
    damaged = {e["entry"]: e.get("output", e.get("tensor", "")) for e in entries}
    for v in listing:
        v["output"] = damaged[v["entry"]]
    with open(os.path.join(family_dir, "variants.json"), "w", encoding="utf-8") as f:
        json.dump(listing, f, indent=1)
    # The same list as tab-separated lines, for readers without a JSON parser.
    with open(os.path.join(family_dir, "variants.tsv"), "w", encoding="utf-8") as f:
        for v in listing:
            f.write("\t".join([v["name"], v["entry"], v["variant"], v["folder"], "1" if v["valid"] else "0",
                               v["output"]]) + "\n")


# The JSON files each family reads, by the stand-in folder (`source`) of one of its entries. Each
# file gets a copy whose first value is nested 100,000 deep (json-deep-<file>) and, when its top
# level is an object, one whose first key is given twice, first with another member's value
# (json-repeated-<file>). Either is the engine's own error naming the file. `props` names JSON
# values of the `model`'s own metadata, damaged alike (json-deep-<prop>, json-repeated-<prop>). The
# rows carry the entry's name and output like the others; the variant names the file (its base
# name, which the readers' errors use) or the metadata value.
JSON_FILES = {
    "vocabulary": [
        {"entry": "ctc", "source": "ctc/parakeet-ctc-110m-coreml", "files": ["vocab.json"]},
    ],
    "tts_neutts": [
        {"entry": "logits_last", "source": "tts_neutts/standard/neutts-2e", "files": ["tokenizer.json", "samples/emily.json"]},
    ],
    "tts_g2p": [
        {"entry": "logits", "source": "tts_g2p/english", "files": ["g2p_vocab.json"]},
    ],
    "tts_supertonic3": [
        {"entry": "wav", "source": "supertonic3/repo", "files": ["tts.json", "unicode_indexer.json"]},
    ],
    "recognizers": [
        {"entry": "sensevoice-logits", "source": "sensevoice/good", "files": ["vocab.json"]},
        {"entry": "paraformer-logits", "source": "paraformer/good", "files": ["vocab.json"]},
        {"entry": "canary-logits", "source": "canary/good", "files": ["vocab.json"]},
        {"entry": "parakeet-token", "source": "parakeet/parakeet-tdt-0.6b-v2", "files": ["parakeet_vocab.json"]},
        {"entry": "nemotron-ids", "source": "nemotron_multilingual/argmax_only", "files": ["metadata.json", "tokenizer.json"]},
    ],
    "cohere": [
        {"entry": "logits", "source": "cohere/good", "files": ["vocab.json"]},
    ],
    "asr": [
        {"entry": "tdt-encoder", "source": "parakeet/parakeet-tdt-0.6b-v2", "files": ["parakeet_vocab.json"]},
        {"entry": "eou-token", "source": "eou/energy/parakeet-eou-streaming/160ms", "files": ["vocab.json"]},
    ],
    "diarization": [
        {"entry": "offline-rho", "source": "diarization/offline", "files": ["plda-parameters.json"]},
        {"entry": "lseend-probs", "source": "diarization/lseend", "model": "ls_eend_speakers.mlmodelc/model.onnx",
         "props": ["config"]},
    ],
    "nemotron": [
        {"entry": "ml-encoded", "source": "nemotron_multilingual/bare", "files": ["metadata.json", "tokenizer.json"]},
        {"entry": "en-encoded", "source": "nemotron_en/script", "files": ["metadata.json", "tokenizer.json"]},
    ],
    "mandarin": [
        {"entry": "logits", "source": "mandarin/mandarin-ctc", "files": ["vocab.json"]},
    ],
    "wordloom": [
        {"entry": "lmhead", "source": "wordloom-tiny", "files": ["config.json", "vocab.json"]},
    ],
}

DEEP_LEVELS = 100000


def deep_text(content):
    """The file's JSON text with its first value (of the top-level object or array) nested
    DEEP_LEVELS arrays deep."""
    nest = "[" * DEEP_LEVELS + "0" + "]" * DEEP_LEVELS
    if isinstance(content, dict) and content:
        first = next(iter(content))
        rest = json.dumps({k: v for k, v in content.items() if k != first}, ensure_ascii=False)
        return "{" + json.dumps(first, ensure_ascii=False) + ": " + nest + (", " + rest[1:] if rest != "{}" else "}")
    rest = json.dumps(content[1:] if isinstance(content, list) else [], ensure_ascii=False)
    return "[" + nest + (", " + rest[1:] if rest != "[]" else "]")


def repeated_text(content):
    """The object's JSON text with its first key given twice: first with the value of another
    member (or a string), then with its own."""
    first = next(iter(content))
    other = next((v for k, v in content.items() if k != first), "twice")
    text = json.dumps(content, ensure_ascii=False)
    return "{" + json.dumps(first, ensure_ascii=False) + ": " + json.dumps(other, ensure_ascii=False) + ", " + text[1:]


def write_json_variants(root, family, entries):
    family_dir = os.path.join(root, "damaged", family)
    with open(os.path.join(family_dir, "variants.json"), encoding="utf-8") as f:
        listing = json.load(f)
    for entry in entries:
        source = os.path.join(root, entry["source"])

        def add(label, content, write):
            """A copy per kind of damage the content takes; `write(dest, text)` puts the text in."""
            kinds = [("deep", deep_text)] + ([("repeated", repeated_text)] if isinstance(content, dict) and content else [])
            for kind, text_of in kinds:
                variant = f"json-{kind}-{label}"
                name = f"{entry['entry']}-{variant}"
                dest = os.path.join(family_dir, name)
                shutil.rmtree(dest, ignore_errors=True)
                copy_tree(source, dest)
                write(dest, text_of(content))
                listing.append({"name": name, "entry": entry["entry"], "variant": variant, "folder": name,
                                "valid": False})

        for prop in entry.get("props", []):
            model = onnx.load(os.path.join(source, entry["model"]))

            def write_prop(dest, text, model=model, prop=prop):
                damaged = onnx.ModelProto.FromString(model.SerializeToString())
                for p in damaged.metadata_props:
                    if p.key == prop:
                        p.value = text
                target = os.path.join(dest, entry["model"])
                os.unlink(target)  # a hard link: never write through it into the stand-in
                onnx.save(damaged, target)

            add(prop, json.loads({p.key: p.value for p in model.metadata_props}[prop]), write_prop)
        for file in entry.get("files", []):
            with open(os.path.join(source, file), encoding="utf-8") as f:
                content = json.load(f)

            def write_file(dest, text, file=file):
                path = os.path.join(dest, file)
                os.unlink(path)  # a hard link: never write through it into the stand-in
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)

            add(os.path.basename(file), content, write_file)
    write_listing(family_dir, listing, FAMILIES.get(family) or WEIGHT_FAMILIES[family])

def main():
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} OUTDIR [FAMILY...]")
    root = sys.argv[1]
    wanted = sys.argv[2:] or sorted(set(FAMILIES) | set(WEIGHT_FAMILIES))
    for family in wanted:
        if family in FAMILIES:
            write_family(root, family, FAMILIES[family])
        elif family in WEIGHT_FAMILIES:
            write_weight_family(root, family, WEIGHT_FAMILIES[family])
        else:
            sys.exit(f"damaged_variants: unknown family {family!r}")
        if family in JSON_FILES:
            write_json_variants(root, family, JSON_FILES[family])


if __name__ == "__main__":
    main()
