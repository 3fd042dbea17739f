// The 3D view of a camera's point cloud: three.js points with orbit and zoom.
import * as THREE from './vendor/three.module.js';
import { OrbitControls } from './vendor/OrbitControls.js';
import { jet } from './decode.js';

export class PointCloudView {
  constructor(container) {
    this.container = container;
    this.renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    container.appendChild(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x000000);
    // Camera frame: x right, y down, z forward; the view looks along +z.
    this.camera = new THREE.PerspectiveCamera(60, 4 / 3, 10, 100000);
    this.camera.up.set(0, -1, 0);
    this.camera.position.set(0, -1500, -2500);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.target.set(0, 0, 3000);
    this.controls.addEventListener('change', () => this.render());
    this.controls.update();
    this.geometry = new THREE.BufferGeometry();
    this.material = new THREE.PointsMaterial({ size: 2, sizeAttenuation: false, vertexColors: true });
    this.points = new THREE.Points(this.geometry, this.material);
    this.scene.add(this.points);
    this.scene.add(new THREE.AxesHelper(500));
    this.setRange(0, 4080);
    this.drawn = 0;
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
  }

  resize() {
    const width = this.container.clientWidth || 320;
    const height = this.container.clientHeight || 240;
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.render();
  }

  // The colour of each of 256 steps of the range, as r, g, b in 0..1.
  setRange(low, high) {
    this.range = [low, high];
    this.colours = new Float32Array(256 * 3);
    for (let i = 0; i < 256; i++) {
      const c = jet(i / 255);
      this.colours.set([(c & 255) / 255, ((c >> 8) & 255) / 255, ((c >> 16) & 255) / 255], 3 * i);
    }
  }

  // xyz: Float32Array of x, y, z per point; points with z 0 hold no measurement.
  update(xyz) {
    const count = xyz.length / 3;
    let position = this.geometry.getAttribute('position');
    if (!position || position.count !== count) {
      position = new THREE.BufferAttribute(new Float32Array(count * 3), 3);
      this.geometry.setAttribute('position', position);
      this.geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(count * 3), 3));
    }
    const colour = this.geometry.getAttribute('color');
    const [low, high] = this.range;
    const span = Math.max(1, high - low);
    let shown = 0;
    for (let i = 0; i < count; i++) {
      const z = xyz[3 * i + 2];
      if (!(z > 0) || !Number.isFinite(z)) continue;
      position.array[3 * shown] = xyz[3 * i];
      position.array[3 * shown + 1] = xyz[3 * i + 1];
      position.array[3 * shown + 2] = z;
      const step = 3 * Math.max(0, Math.min(255, ((z - low) * 255 / span) | 0));
      colour.array[3 * shown] = this.colours[step];
      colour.array[3 * shown + 1] = this.colours[step + 1];
      colour.array[3 * shown + 2] = this.colours[step + 2];
      shown++;
    }
    this.geometry.setDrawRange(0, shown);
    position.needsUpdate = true;
    colour.needsUpdate = true;
    this.geometry.computeBoundingSphere();
    this.shown = shown;
    this.render();
    this.drawn++;
  }

  render() { this.renderer.render(this.scene, this.camera); }

  // Frees the WebGL context (a browser allows only a few at once).
  dispose() {
    this.controls.dispose();
    this.geometry.dispose();
    this.material.dispose();
    this.renderer.dispose();
    this.renderer.forceContextLoss();
  }
}
