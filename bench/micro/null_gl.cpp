// A GL that drops every call: defines the gl*/glu* functions the scene uses
// with empty bodies, so bench_micro_null measures the scene's own work.
#include <GL/gl.h>

extern "C" {
void glViewport(GLint, GLint, GLsizei, GLsizei) {}
void glMatrixMode(GLenum) {}
void glLoadIdentity(void) {}
void glTranslatef(GLfloat, GLfloat, GLfloat) {}
void glRotated(GLdouble, GLdouble, GLdouble, GLdouble) {}
void gluPerspective(GLdouble, GLdouble, GLdouble, GLdouble) {}
void glEnable(GLenum) {}
void glDisable(GLenum) {}
void glDepthFunc(GLenum) {}
void glLightfv(GLenum, GLenum, const GLfloat*) {}
void glLightModelfv(GLenum, const GLfloat*) {}
void glMaterialfv(GLenum, GLenum, const GLfloat*) {}
void glColorMaterial(GLenum, GLenum) {}
void glClearColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void glClear(GLbitfield) {}
void glDrawBuffer(GLenum) {}
void glFlush(void) {}
void glBegin(GLenum) {}
void glEnd(void) {}
void glVertex3f(GLfloat, GLfloat, GLfloat) {}
void glColor3f(GLfloat, GLfloat, GLfloat) {}
}
