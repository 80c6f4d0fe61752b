// A WebRTC peer that none of us wrote (libwebrtc through @roamhq/wrtc), for
// the interop test: it joins the session with code CODE on the signalling
// server SERVER as the answering side, sends a text and a binary message
// once the channel is open, and echoes back whatever it receives.
'use strict';
const { io } = require('socket.io-client');
const { RTCPeerConnection } = require('@roamhq/wrtc');

const socket = io(process.env.SERVER, { transports: ['websocket'], forceNew: true });
let pc = null;
const early = [];

function bindChannel(dc) {
  dc.binaryType = 'arraybuffer';
  const greet = () => {
    dc.send('from-wrtc');
    dc.send(new Uint8Array([9, 8, 7]));
  };
  dc.onmessage = (message) => dc.send(message.data);
  if (dc.readyState === 'open') greet();
  else dc.onopen = greet;
}

socket.on('connect', () => {
  socket.emit('join_session', { code: process.env.CODE, deviceId: 'wrtc-peer', deviceName: 'wrtc', fingerprint: '', certificate: '' });
});

socket.on('webrtc_offer', async (offer) => {
  pc = new RTCPeerConnection({ iceServers: [] });
  pc.onicecandidate = (event) => {
    if (!event.candidate) return;
    socket.emit('webrtc_ice_candidate', {
      candidate: event.candidate.candidate,
      sdpMLineIndex: event.candidate.sdpMLineIndex,
      sdpMid: event.candidate.sdpMid,
    });
  };
  pc.ondatachannel = (event) => bindChannel(event.channel);
  await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
  for (const candidate of early.splice(0)) await pc.addIceCandidate(candidate);
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  socket.emit('webrtc_answer', { type: 'answer', sdp: pc.localDescription.sdp });
});

socket.on('webrtc_ice_candidate', (c) => {
  if (!c || !c.candidate) return;
  const candidate = { candidate: c.candidate, sdpMLineIndex: c.sdpMLineIndex || 0 };
  if (pc && pc.remoteDescription) pc.addIceCandidate(candidate).catch(() => {});
  else early.push(candidate);
});

function leave() {
  if (pc) pc.close();
  process.exit(0);
}
socket.on('peer_disconnected', leave);
socket.on('disconnect', leave);
process.stdout.write('started\n');
