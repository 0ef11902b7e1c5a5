export default {
  title: "Información del disco"
};
